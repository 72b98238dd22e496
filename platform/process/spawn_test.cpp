#include "platform/process/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/process/program_folder.h"
#include "tests/support/temp_sysroot.h"

namespace airhop::platform {
namespace {

struct Record {
  std::vector<std::string> args;
  std::set<int> fds;
  std::string cwd;
};

Record Read(const std::filesystem::path& file) {
  Record r;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("arg ", 0) == 0) r.args.push_back(line.substr(4));
    if (line.rfind("fd ", 0) == 0) r.fds.insert(std::stoi(line.substr(3)));
    if (line.rfind("cwd ", 0) == 0) r.cwd = line.substr(4);
  }
  return r;
}

// Arguments reach the program exactly as given: no shell reads them. A descriptor of ours that was
// not opened close-on-exec does not reach it either.
TEST(Spawn, ArgumentsArriveVerbatimAndNoDescriptorLeaks) {
  airhop::testing::TempSysRoot dir;
  const auto out = dir.path() / "record";
  const std::vector<std::string> hostile = {"two words", "\"quoted\"", "it's", "; rm -rf /", "$(id)", "`id`",
                                            "a|b&&c", "*", "\\back\\slash", "", "%s%n"};
  const int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaky, 3);
  std::vector<std::string> args = {out.string(), "exit:7"};
  args.insert(args.end(), hostile.begin(), hostile.end());
  int error = -1;
  auto child = SpawnedProcess::Spawn({.program = SPAWN_RECORDER, .arguments = args, .working_directory = dir.path()},
                                     &error);
  ::close(leaky);
  ASSERT_TRUE(child) << error;
  const ExitStatus status = child->Wait(SpawnedProcess::kInfinite);
  EXPECT_EQ(status.kind, ExitStatus::Kind::kExited);
  EXPECT_EQ(status.code, 7);
  const Record r = Read(out);
  std::vector<std::string> expected = {SPAWN_RECORDER};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(r.args, expected);
  EXPECT_EQ(r.fds, (std::set<int>{0, 1, 2}));
  EXPECT_EQ(std::filesystem::path(r.cwd), std::filesystem::canonical(dir.path()));
  // Waiting again gives the same status.
  EXPECT_EQ(child->Wait(0).code, 7);
}

// A daemon's standard streams: /dev/null, not the starter's terminal (here: a pipe of the test's that
// stands for it, which the child must neither write to nor keep open).
TEST(Spawn, ADaemonsStandardStreamsAreOnDevNull) {
  airhop::testing::TempSysRoot dir;
  const auto out = dir.path() / "streams";
  int terminal[2];
  ASSERT_EQ(::pipe2(terminal, O_CLOEXEC), 0);
  const int saved[3] = {::dup(0), ::dup(1), ::dup(2)};
  for (int fd = 0; fd < 3; ++fd) ::dup2(terminal[fd == 0 ? 0 : 1], fd);
  auto child = SpawnedProcess::Spawn(
      {.program = "/bin/sh",
       .arguments = {"-c", "links=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$links\" >\"$0\"; echo said; echo said >&2",
                     out.string()},
       .null_standard_streams = true});
  for (int fd = 0; fd < 3; ++fd) {
    ::dup2(saved[fd], fd);
    ::close(saved[fd]);
  }
  ::close(terminal[1]);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->Wait(SpawnedProcess::kInfinite).code, 0);
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "/dev/null\n/dev/null\n/dev/null\n");
  char c = 0;
  EXPECT_EQ(::read(terminal[0], &c, 1), 0);  // nothing written, and no writer left
  ::close(terminal[0]);
}

TEST(Spawn, RelativeOrMissingProgramsAreRefused) {
  int error = 0;
  EXPECT_FALSE(SpawnedProcess::Spawn({.program = "spawn_recorder"}, &error));
  EXPECT_EQ(error, EINVAL);
  EXPECT_FALSE(SpawnedProcess::Spawn({.program = "./spawn_recorder"}, &error));
  EXPECT_EQ(error, EINVAL);
  EXPECT_FALSE(SpawnedProcess::Spawn({.program = "/nonexistent/program"}, &error));
  EXPECT_EQ(error, ENOENT);
}

// A bounded wait on a child that does not end reports that it still runs; a signal then ends it, and
// the signal is what the wait reports.
TEST(Spawn, BoundedWaitThenSignal) {
  airhop::testing::TempSysRoot dir;
  auto child = SpawnedProcess::Spawn({.program = SPAWN_RECORDER, .arguments = {(dir.path() / "r").string(), "hang"}});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->Wait(20).kind, ExitStatus::Kind::kTimedOut);
  EXPECT_TRUE(child->Kill(SIGTERM));
  const ExitStatus status = child->Wait();
  EXPECT_EQ(status.kind, ExitStatus::Kind::kSignaled);
  EXPECT_EQ(status.signal, SIGTERM);
  EXPECT_FALSE(child->Kill(SIGTERM));  // reaped: nothing more to signal
}

TEST(ProgramFolder, IsTheFolderOfThisTest) {
  EXPECT_EQ(ProgramFolder(), std::filesystem::canonical("/proc/self/exe").parent_path());
  EXPECT_EQ(ModuleFolder(reinterpret_cast<const void*>(&ProgramFolder)), ProgramFolder());
}

}  // namespace
}  // namespace airhop::platform
