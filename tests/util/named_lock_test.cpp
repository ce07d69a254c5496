#include "util/named_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "support/error_of.h"
#include "support/temp_dir.h"

using namespace dorvan;
using dorvan::test::ErrorOf;
using dorvan::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Every test gets its own runtime folder, so parallel runs never share locks.
class NamedLockTest : public ::testing::Test {
 protected:
  // Overwriting XDG_RUNTIME_DIR points LockFolder at this test's own folder; TearDown removes it
  // again so later tests start without it.
  void SetUp() override { ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }
  TempDir runtime_;
};

// Returns only the permission bits. lstat reports a symbolic link as itself rather than as its
// target.
mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Runs `body` in a child process that reports through a pipe once it holds
// what it took, then waits until it is killed.
pid_t ChildHolding(const std::function<bool()>& body) {
  // The parent's read blocks until the child writes 'y' or 'n', so on return the child already
  // holds what body took. A body that fails, or a child that dies before writing, fails the
  // expectation.
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const char ok = body() ? 'y' : 'n';
    // _exit leaves the forked copy without running exit handlers it shares with the parent.
    if (::write(fds[1], &ok, 1) != 1) _exit(2);
    for (;;) ::pause();
  }
  ::close(fds[1]);
  char answer = 0;
  const bool reported = ::read(fds[0], &answer, 1) == 1 && answer == 'y';
  ::close(fds[0]);
  EXPECT_TRUE(reported);
  return pid;
}

// SIGKILL ends the child at once, and waitpid reaps it, so the checks that follow see the process
// gone.
void KillChild(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

TEST(NamedLockNames, Normalisation) {
  struct Case {
    const char* in;
    const char* normalized;
    const char* file;
  } cases[] = {
      {"Dorvan1", "Global\\dorvan1", "Global%5Cdorvan1"},
      {"Global\\Dorvan1", "Global\\dorvan1", "Global%5Cdorvan1"},
      {"gLOBAL\\X", "Global\\x", "Global%5Cx"},
      {"{A1B2}_editor_003.sql", "Global\\{a1b2}_editor_003.sql", "Global%5C%7Ba1b2%7D_editor_003.sql"},
      {"a/b c", "Global\\a/b c", "Global%5Ca%2Fb%20c"},
      {"Caf\xC3\xA9", "Global\\caf\xC3\xA9", "Global%5Ccaf%C3%A9"},
      {"a\\..\\b", "Global\\a\\..\\b", "Global%5Ca%5C..%5Cb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NormalizeLockName(c.in), c.normalized) << c.in;
    EXPECT_EQ(NormalizeLockName(NormalizeLockName(c.in)), c.normalized) << c.in;
    EXPECT_EQ(LockFileName(c.in), c.file) << c.in;
  }
}

TEST(NamedLockNames, LongNamesStayDistinctAndShort) {
  // The 300 copies of a byte escape to 900 characters, far past the 200 limit, so the name must be
  // cut. The two names differ only in their last byte, yet must still differ after the cut.
  const std::string base(300, '\xE2');
  const std::string a = LockFileName(base + "a");
  const std::string b = LockFileName(base + "b");
  EXPECT_NE(a, b);
  EXPECT_LE(a.size(), 200u);
  EXPECT_EQ(a.find('/'), std::string::npos);
  // The cut never leaves half an escape before the hash.
  const size_t tilde = a.find('~');
  ASSERT_NE(tilde, std::string::npos);
  // Checking the two characters before '~' rules out a cut right after '%' or after '%' and one
  // hex digit.
  EXPECT_TRUE(a[tilde - 1] != '%' && a[tilde - 2] != '%');
}

TEST_F(NamedLockTest, SecondOpenInSameProcessFailsUntilReleased) {
  // MutexExists only probes: it answers without taking the lock.
  EXPECT_FALSE(MutexExists("Dorvan1"));
  TNamedLock first = SetMutex("Dorvan1");
  ASSERT_TRUE(first.Held());
  EXPECT_EQ(first.Name(), "Global\\dorvan1");
  EXPECT_TRUE(MutexExists("dorvan1"));  // the same lock in another case
  // A second acquire in the same process fails while first holds the lock, so it is not
  // re-entrant.
  EXPECT_FALSE(TNamedLock::TryAcquire("DORVAN1").Held());
  EXPECT_FALSE(MutexExists("Dorvan2"));

  // Moving hands over the hold: the source then reports not held, yet the lock exists until moved
  // releases it.
  TNamedLock moved = std::move(first);
  EXPECT_FALSE(first.Held());
  EXPECT_TRUE(MutexExists("Dorvan1"));
  moved.Release();
  EXPECT_FALSE(MutexExists("Dorvan1"));
  EXPECT_TRUE(TNamedLock::TryAcquire("Dorvan1").Held());
  // An empty name throws from TryAcquire, while MutexExists simply answers false.
  EXPECT_EQ(ErrorOf([] { TNamedLock::TryAcquire(""); }), "Mutex name cannot be empty.");
  EXPECT_FALSE(MutexExists(""));
}

TEST_F(NamedLockTest, LockHeldByAnotherProcessDiesWithIt) {
  const pid_t child = ChildHolding([] {
    // Being static, held outlives the lambda. The child never leaves its pause loop, so only its
    // death ends the hold.
    static TNamedLock held;  // lives until the child is killed
    held = SetMutex("project_manager");
    return held.Held();
  });
  ASSERT_GT(child, 0);
  EXPECT_TRUE(MutexExists("project_manager"));
  EXPECT_FALSE(SetMutex("project_manager").Held());
  KillChild(child);
  EXPECT_FALSE(MutexExists("project_manager"));
  EXPECT_TRUE(SetMutex("project_manager").Held());
}

TEST_F(NamedLockTest, ProbesNeverMakeAnAcquireFail) {
  std::atomic<bool> stop{false};
  // One thread probes "busy" nonstop while the main thread takes and drops it 300 times. A probe
  // that held the lock even briefly would make some acquire fail.
  std::thread prober([&] {
    while (!stop) MutexExists("busy");
  });
  int failures = 0;
  for (int i = 0; i < 300; ++i) {
    TNamedLock lock = TNamedLock::TryAcquire("busy");
    if (!lock.Held()) ++failures;
  }
  stop = true;
  prober.join();
  EXPECT_EQ(failures, 0);
}

TEST_F(NamedLockTest, RuntimeFolderIsPrivate) {
  const fs::path folder = LockFolder();
  EXPECT_EQ(folder, runtime_.path() / "dorvan");
  // Mode 0700 lets only the owner enter the folder.
  EXPECT_EQ(ModeOf(folder), 0700u);
  // A folder of ours that others can enter is narrowed.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  // Calling LockFolder again narrows an existing folder back to 0700.
  LockFolder();
  EXPECT_EQ(ModeOf(folder), 0700u);
  // A symbolic link in its place is refused.
  fs::remove_all(folder);
  fs::create_directory(runtime_ / "elsewhere");
  fs::create_directory_symlink(runtime_ / "elsewhere", folder);
  // With a symbolic link in place of the folder, both LockFolder and SetMutex throw.
  EXPECT_NE(ErrorOf([] { LockFolder(); }).find("is not a folder of this user"), std::string::npos);
  EXPECT_THROW(SetMutex("x"), std::runtime_error);
}

TEST_F(NamedLockTest, WithoutRuntimeDirAFolderNamedWithTheUidUnderTmp) {
  ::unsetenv("XDG_RUNTIME_DIR");
  // The fallback folder carries the numeric user id, so each user gets a separate folder under
  // /tmp.
  EXPECT_EQ(LockFolder(), fs::path("/tmp") / ("dorvan-" + std::to_string(::getuid())));
  EXPECT_EQ(ModeOf(LockFolder()), 0700u);
}

TEST(FileLock, WaitsForTheHolderAndGivesUp) {
  TempDir dir;
  const fs::path lockFile = dir / "DorvanProjects.ini.lock";
  {
    // The lock is held from construction to destruction; the inner scope ends before the waiting
    // part starts.
    TFileLock held(lockFile);
    // Another holder (here a second descriptor) waits and then gives up.
    EXPECT_NE(ErrorOf([&] { TFileLock again(lockFile, std::chrono::milliseconds(60)); })
                  .find("is held by another process"),
              std::string::npos);
  }
  // A holder that lets go within the wait is waited for.
  auto first = std::make_unique<TFileLock>(lockFile);
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    first.reset();
  });
  // The releaser drops first after about 100 ms, well inside the 5000 ms wait, so second gets the
  // lock without throwing.
  EXPECT_NO_THROW(TFileLock second(lockFile, std::chrono::milliseconds(5000)));
  releaser.join();
  // The lock file is created with mode 0600.
  EXPECT_EQ(ModeOf(lockFile), 0600u);
  // A lock file in a missing folder makes the constructor throw.
  EXPECT_THROW(TFileLock(dir / "no" / "such.lock"), std::runtime_error);
}
