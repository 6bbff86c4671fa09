// Does what ThreadSanitizer exists to catch, so that its build can show it
// really is one: two threads add to one plain counter without a lock.
#include <cstdio>
#include <thread>

namespace {

long counter = 0;

void Add() {
  for (int i = 0; i < 100000; ++i) counter = counter + 1;
}

}  // namespace

int main() {
  std::thread first(Add);
  std::thread second(Add);
  first.join();
  second.join();
  std::printf("%ld\n", counter);
  return 0;
}
