// Does what the sanitizers exist to catch, so that a sanitizer build can show
// it really is one: "heap" reads past a heap buffer, "signed" overflows a
// signed integer. Built without sanitizers it just returns.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char* argv[]) {
  volatile size_t index = size_t(argc) + 14;  // 16 with one argument, unknown to the compiler
  if (argc == 2 && std::strcmp(argv[1], "heap") == 0) {
    auto buffer = std::make_unique<char[]>(16);
    std::printf("%d\n", buffer[index]);
  } else if (argc == 2 && std::strcmp(argv[1], "signed") == 0) {
    volatile int big = 2147483647;
    std::printf("%d\n", big + int(index - 15));
  }
  return 0;
}
