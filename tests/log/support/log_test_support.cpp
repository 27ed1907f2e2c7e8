/*
 * Implements the log tests' helpers. CapturingStore collects appended records under a mutex, and
 * TempDir makes a directory with mkdtemp and removes it recursively on destruction. The free
 * functions read and write whole files, list a directory sorted, split text into lines, count this
 * process's threads by name through /proc, and poll a condition until a deadline.
 */
#include "log/support/log_test_support.hpp"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quorvel::common::testing {

void CapturingStore::Append(const std::string& record) {
  // mutex_ guards records_, because appends may come from logging threads while the test calls
  // Records().
  std::lock_guard<std::mutex> lock(mutex_);
  records_.push_back(record);
}

std::vector<std::string> CapturingStore::Records() {
  // Returns a copy made under the lock, so the caller reads a stable snapshot while appends go on.
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvel_log_XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern is a mutable string
  // passed by data().
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing, even when the directory is already
  // gone.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteWholeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::vector<std::string> ListNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A final "\n" adds no empty line: "a\nb\n" and "a\nb" both give {"a","b"}, and empty text gives
  // no lines.
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

int CountThreadsNamed(const std::string& name) {
  int count = 0;
  // Each entry of /proc/self/task is one thread of this process, and its comm file holds that
  // thread's name.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) {
      ++count;
    }
  }
  return count;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is evaluated at least once, even with a zero limit, and is polled every 2 ms
  // until it holds or the deadline has passed.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace quorvel::common::testing
