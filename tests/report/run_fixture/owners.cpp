// One owner of each kind a run follows: a list of unique_ptr ending in null, an empty
// shared_ptr, a string on the heap, a lambda kept by a std::function, a vector that grows.
// It prints nothing: its timeline comes from its lines alone.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct Node {
  int value;
  std::unique_ptr<Node> next;
};

static std::unique_ptr<Node> chain(int length) {
  std::unique_ptr<Node> head;
  for (int i = length; i > 0; --i) head = std::make_unique<Node>(Node{i, std::move(head)});
  return head;
}

int main() {
  auto list = chain(2);
  std::shared_ptr<int> nobody;
  std::string title = "经理经理经理经理";  // 24 bytes: too long to stay inside the string
  std::function<std::size_t()> measure = [title] { return title.size(); };
  std::vector<int> grown;
  for (int i = 0; i < 3; ++i) {
    grown.push_back(i);  // 4 bytes, then 8, then 16: each growth a new block
  }
  const std::size_t total = measure() + grown.size() + (nobody ? 1 : 0) + list->next->value;
  return total == 29 ? 0 : 1;
}
