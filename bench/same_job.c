/* The program's job done in C, the way a careful C programmer would: two zero-filled records
 * from calloc, the manager linked to the person, the person copied, the line assembled in a
 * buffer on the stack, one write, both records freed. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

struct Person7 {
  const char* name; /* text with an explicit length */
  size_t name_length;
  int64_t age;
};

struct Manager {
  struct Person7* person;
};

static const char heading[] =
    "\xe6\x96\xb9\xe6\xb3\x95\xe6\x8e\xa5\xe6\x94\xb6\xe8\x80\x85\xe9\x80\x83\xe9\x80\xb8\xef\xbc"
    "\x9a";

static size_t append(char* line, size_t at, const char* bytes, size_t count) {
  memcpy(line + at, bytes, count);
  return at + count;
}

static size_t append_integer(char* line, size_t at, int64_t number) {
  char digits[20];
  size_t count = 0;
  uint64_t magnitude = number < 0 ? 0 - (uint64_t)number : (uint64_t)number;
  do {
    digits[sizeof digits - 1 - count++] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (number < 0) line[at++] = '-';
  return append(line, at, digits + sizeof digits - count, count);
}

int main(void) {
  struct Manager* manager = calloc(1, sizeof *manager);
  struct Person7* person = calloc(1, sizeof *person);
  if (manager == NULL || person == NULL) return 1;
  person->name = "Manager Person";
  person->name_length = 14;
  person->age = 40;
  manager->person = person;

  const struct Person7 copy = *manager->person;
  char line[256];
  size_t size = append(line, 0, heading, sizeof heading - 1);
  size = append(line, size, "{Name:", 6);
  size = append(line, size, copy.name, copy.name_length);
  size = append(line, size, " Age:", 5);
  size = append_integer(line, size, copy.age);
  size = append(line, size, "}\n", 2);
  const ssize_t written = write(STDOUT_FILENO, line, size);

  free(person);
  free(manager);
  return written == (ssize_t)size ? 0 : 1;
}
