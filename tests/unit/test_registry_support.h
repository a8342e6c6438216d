// A throw-away registry store for one test, and an unprivileged child.
#ifndef ZELKOR_TESTS_TEST_REGISTRY_SUPPORT_H
#define ZELKOR_TESTS_TEST_REGISTRY_SUPPORT_H

#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// A temporary directory `base` holding the store root `base/root` (with
// HKLM and HKCU), named to the library by ZELKOR_REGISTRY_ROOT.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zelkor-registry-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    base_ = pattern;
    // Readable by the unprivileged user of the "no write access" cases.
    fs::permissions(base_, fs::perms(0755));
    root_ = base_ + "/root";
    MakeDir(root_ + "/HKLM");
    MakeDir(root_ + "/HKCU");
    setenv("ZELKOR_REGISTRY_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZELKOR_REGISTRY_ROOT");
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  static void MakeDir(const std::string &path) {
    fs::create_directories(path);
    fs::permissions(path, fs::perms(0755));
  }
  static void WriteFile(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
  }
  static std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Every entry below base_ with its content: the whole state of the store
  // and of what lies around it.
  std::string Tree() const {
    std::vector<std::string> lines;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(base_)) {
      std::string path = entry.path().string().substr(base_.size());
      if (entry.is_symlink()) {
        lines.push_back(path + " -> " + fs::read_symlink(entry.path()).string());
      } else if (entry.is_directory()) {
        lines.push_back(path + "/");
      } else {
        lines.push_back(path + " = " + ReadFile(entry.path().string()));
      }
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string &line : lines) text += line + "\n";
    return text;
  }

  std::string base_;
  std::string root_;
};

// Runs `body` in a child process as uid/gid 65534 (root passes every
// permission check) and gives back the text it returns.
inline std::string run_unprivileged(const std::function<std::string()> &body) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return "pipe failed";
  fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    std::string text;
    if (setgroups(0, NULL) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0) {
      text = "could not drop privileges";
    } else {
      text = body();
    }
    size_t done = 0;
    while (done < text.size()) {
      ssize_t written = write(pipe_ends[1], text.data() + done, text.size() - done);
      if (written <= 0) break;
      done += (size_t)written;
    }
    close(pipe_ends[1]);
    _exit(0);
  }
  close(pipe_ends[1]);
  std::string text;
  char chunk[1024];
  ssize_t got;
  while ((got = read(pipe_ends[0], chunk, sizeof chunk)) > 0) text.append(chunk, (size_t)got);
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "[child failed]";
  return text;
}

#endif
