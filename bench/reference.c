/* The cost floor: a program that writes the same 53 bytes with one write and exits. */
#include <unistd.h>

static const char line[] =
    "\xe6\x96\xb9\xe6\xb3\x95\xe6\x8e\xa5\xe6\x94\xb6\xe8\x80\x85\xe9\x80\x83\xe9\x80\xb8\xef\xbc\x9a"
    "{Name:Manager Person Age:40}\n";

int main(void) {
  return write(STDOUT_FILENO, line, sizeof line - 1) == (ssize_t)(sizeof line - 1) ? 0 : 1;
}
