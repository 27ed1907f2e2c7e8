/*
 * Tests LogInitor in two ways. In-process fixture tests write a configuration file to a temp dir,
 * call Init on a LogInitor and check the error message, the parsed policies and store policies,
 * and the loggers GetLogger returns. Process tests use RunChild to copy this test binary into a
 * temp dir beside a default_logconf.json and run it again with QV_LOG_CHILD set.
 * LogInitorChild.Run then takes the branch named by that variable and uses the process-wide
 * GetLogger, while the parent checks the child's standard output, standard error and log file.
 */
#include "quorvel/common/log/log_initor.hpp"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "quorvel/common/exception.hpp"
#include "quorvel/common/os.hpp"
#include "log/support/log_test_support.hpp"

namespace quorvel::common {
namespace {

using testing::TempDir;
using testing::WaitFor;
using testing::WriteWholeFile;

// A LogInitor of its own per test, fed from a configuration file in a temp dir.
class LogInitorTest : public ::testing::Test {
 protected:
  // Every call writes the same logconf.json, so a path returned earlier afterwards reads the
  // newest content. The retry test relies on this.
  std::string Conf(const std::string& content) {
    const std::string path = dir_.File("logconf.json");
    WriteWholeFile(path, content);
    return path;
  }

  // The message of the library exception Init throws, or "" when it succeeds.
  std::string InitError(const std::string& path) {
    try {
      initor_.Init(path);
    } catch (const Exception& e) {
      return e.GetMessage();
    }
    return "";
  }

  TempDir dir_;
  LogInitor initor_;
};

// A store named "console" that writes to standard output, spliced into each configuration that
// needs a working store.
const char* const kStdoutStore = R"("Store": { "console": { "Type": "STDOUT" } })";

TEST_F(LogInitorTest, MissingFileFinishesSilentlyAndIsNotReadAgain) {
  const std::string path = dir_.File("absent.json");
  ::testing::internal::CaptureStdout();
  // With no file, Init prints nothing and still marks the initor initialised, and no logger
  // exists.
  initor_.Init(path);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(initor_.IsInitialized());
  EXPECT_EQ(initor_.GetLogger("/quorvel"), nullptr);

  WriteWholeFile(path, std::string(R"({ "Policy": { "/": { "Level": "INFO", "Store": "console" } }, )") +
                           kStdoutStore + "}");
  // The file is valid now, yet the second Init still yields no logger: once initialised, the
  // configuration is not read again.
  initor_.Init(path);
  EXPECT_EQ(initor_.GetLogger("/quorvel"), nullptr);
}

TEST_F(LogInitorTest, BadConfigurationsFailWithTheirMessageAndLeaveNoLogger) {
  struct Case {
    std::string content;
    std::string message;
  };
  // Each case stops at a different check. "WARN" is refused as a level name, while "warning" is
  // accepted in the trimming test.
  const Case cases[] = {
      {"{}", "log conf find key Policy error"},
      {R"({ "Policy": {} })", "log conf find key Store error"},
      {R"({ "Policy": { "/a": { "Store": "s" } }, "Store": {} })", "log policy find key Level error"},
      {R"({ "Policy": { "/a": { "Level": "INFO" } }, "Store": {} })", "log policy find key Store error"},
      {R"({ "Policy": { "/a": { "Level": "WARN", "Store": "s" } }, "Store": {} })",
       "unknown log level desc:WARN"},
      {R"({ "Policy": {}, "Store": { "s": { "FileNumber": 3 } } })", "log store find key Type error"},
      {R"({ "Policy": {}, "Store": { "s": { "Type": "SOCKET" } } })",
       "unknown log store type desc:SOCKET"},
  };
  for (const Case& c : cases) {
    // A fresh LogInitor per case, so one failed attempt cannot carry over into the next.
    LogInitor initor;
    try {
      initor.Init(Conf(c.content));
      ADD_FAILURE() << "no exception for " << c.content;
    } catch (const CommonException& e) {
      EXPECT_EQ(e.GetMessage(), c.message);
    }
    // A refused configuration leaves the initor uninitialised, unlike a missing file.
    EXPECT_FALSE(initor.IsInitialized()) << c.content;
    EXPECT_EQ(initor.GetLogger("/a"), nullptr) << c.content;
  }
}

TEST_F(LogInitorTest, WrongValueTypesAndMalformedTextAreReported) {
  // A top-level array and a numeric Level fail as bad casts, while truncated text fails in the
  // JSON parser.
  EXPECT_THROW(initor_.Init(Conf("[1, 2]")), BadCastException);
  EXPECT_THROW(initor_.Init(Conf(R"({ "Policy": { "/a": { "Level": 5, "Store": "s" } }, "Store": {} })")),
               BadCastException);
  EXPECT_THROW(initor_.Init(Conf(R"({ "Policy": )")), JsonException);
  EXPECT_FALSE(initor_.IsInitialized());
}

// A configuration that fails late must not leave its policies behind: repeated attempts
// would grow the lists, and a later success would build every store twice.
TEST_F(LogInitorTest, RepeatedFailuresKeepNoPoliciesAndSuccessBuildsEachOnce) {
  const std::string policies =
      R"("Policy": { "/a": { "Level": "INFO", "Store": "console" }, "/b": { "Level": "ERROR", "Store": "console" } })";
  // Both policies are valid, but store "z" has an unknown type, so Init fails only after the
  // policies have been read.
  const std::string path =
      Conf("{" + policies + R"(, "Store": { "console": { "Type": "STDOUT" }, "z": { "Type": "BOGUS" } } })");
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(InitError(path), "unknown log store type desc:BOGUS");
    EXPECT_TRUE(initor_.GetPolicies().empty());
    EXPECT_TRUE(initor_.GetStorePolicies().empty());
  }
  // Rewrites the same file that path names. Because the failed attempts left the initor
  // uninitialised, the next Init reads the new content.
  Conf("{" + policies + ", " + kStdoutStore + "}");
  EXPECT_EQ(InitError(path), "");
  EXPECT_EQ(initor_.GetPolicies().size(), 2u);
  EXPECT_EQ(initor_.GetStorePolicies().size(), 1u);
  ASSERT_NE(initor_.GetLogger("/a"), nullptr);
  // Both policies name "console", and they share one store object rather than each getting its
  // own.
  EXPECT_EQ(initor_.GetLogger("/a")->GetStore(), initor_.GetLogger("/b")->GetStore());
}

TEST_F(LogInitorTest, LevelsAreTrimmedAndReadInAnyCase) {
  // Keys, levels and store names carry spaces and mixed case. The "  " key is blank after trimming
  // and is skipped, which leaves three policies.
  const std::string path = Conf(std::string(R"({ "Policy": {
      " /a ": { "Level": " info ", "Store": " console " },
      "/b": { "Level": "warning", "Store": "console" },
      "/c": { "Level": "Debug", "Store": "console" },
      "  ": { "Level": "ALL", "Store": "console" } }, )") + kStdoutStore + "}");
  ASSERT_EQ(InitError(path), "");
  const struct {
    const char* name;
    int32_t level;
  } cases[] = {{"/a", QV_LOG_LEVEL_INFO}, {"/b", QV_LOG_LEVEL_WARNING}, {"/c", QV_LOG_LEVEL_DEBUG}};
  for (const auto& c : cases) {
    Logger* logger = initor_.GetLogger(c.name);
    ASSERT_NE(logger, nullptr) << c.name;
    EXPECT_EQ(logger->GetLevel(), c.level) << c.name;
    EXPECT_NE(logger->GetStore(), nullptr) << c.name;
  }
  EXPECT_EQ(initor_.GetPolicies().size(), 3u) << "a key that is blank after trimming is skipped";
}

TEST_F(LogInitorTest, FileNumberAndFileSizeAreBounded) {
  struct Case {
    std::string number;
    int32_t fileNumber;
    std::string size;
    int64_t fileSize;
  };
  // As the expected values show, a FileNumber below 2 or fractional becomes 10, and one above 1000
  // becomes 1000. A FileSize below 8388608 is raised to 8388608, one above 10737418240 is cut to
  // it, and "1.5e7" is read as 15000000.
  const Case cases[] = {
      {"1", 10, "1000", 8388608},         {"0", 10, "8388608", 8388608},
      {"2", 2, "20000000000", 10737418240}, {"5000", 1000, "1.5e7", 15000000},
      {"-4", 10, "4294967295", 4294967295},
      // Beyond the 32- and 64-bit ranges a value clamps; it must not wrap around.
      {"4294967298", 1000, "18446744073709551615", 10737418240},
      {"1.9", 10, "9223372036854775808", 10737418240},
  };
  for (const Case& c : cases) {
    LogInitor initor;
    ::testing::internal::CaptureStdout();
    // The only policy is at NONE, so the file store is not built and only its name is printed.
    // FileName " /x//y/ " is read as "/x/y": trimmed, doubled slash collapsed, trailing slash
    // dropped.
    initor.Init(Conf(R"({ "Policy": { "/a": { "Level": "NONE", "Store": "f" } },
        "Store": { "f": { "Type": "file", "FileNumber": )" + c.number + R"(, "FileSize": )" + c.size +
                     R"(, "CpuId": 3, "FileName": " /x//y/ ", "Directory": "/d//e" } } })"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "log store is not enabled. name:f\n");
    ASSERT_EQ(initor.GetStorePolicies().size(), 1u);
    const LogStorePolicy& policy = *initor.GetStorePolicies()[0];
    EXPECT_EQ(policy.type, QV_LOG_STORE_FILE);
    EXPECT_EQ(policy.fileNumber, c.fileNumber) << c.number;
    EXPECT_EQ(policy.fileSize, c.fileSize) << c.size;
    EXPECT_EQ(policy.cpuId, 3);
    EXPECT_EQ(policy.fileName, "/x/y");
    EXPECT_EQ(policy.directory, "/d/e");
  }
}

TEST_F(LogInitorTest, StoreOnlyReferencedAtNoneIsNotBuiltAndItsLoggersWriteNothing) {
  ::testing::internal::CaptureStdout();
  // "/a" refers to console only at NONE, and "/b" refers to a store name that is not defined. Both
  // loggers exist but neither has a store.
  initor_.Init(Conf(std::string(R"({ "Policy": { "/a": { "Level": "NONE", "Store": "console" },
      "/b": { "Level": "INFO", "Store": "missing" } }, )") + kStdoutStore + "}"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "log store is not enabled. name:console\n");
  for (const char* name : {"/a", "/b"}) {
    Logger* logger = initor_.GetLogger(name);
    ASSERT_NE(logger, nullptr) << name;
    EXPECT_EQ(logger->GetStore(), nullptr) << name;
  }
}

TEST_F(LogInitorTest, NamesAreServedByTheirNearestConfiguredAncestor) {
  auto initWith = [&](LogInitor& initor, const std::string& policies) {
    // Each configuration defines only the console store, and the policies under test are spliced
    // in.
    initor.Init(Conf(R"({ "Policy": {)" + policies + "}, " + kStdoutStore + "}"));
  };
  const std::string a = R"("/a": { "Level": "INFO", "Store": "console" })";
  const std::string ab = R"("/a/b": { "Level": "DEBUG", "Store": "console" })";
  const std::string root = R"("/": { "Level": "ERROR", "Store": "console" })";
  initWith(initor_, a + ", " + ab);
  struct Case {
    const char* name;
    int32_t level;  // -1: no logger
  };
  // Matching is by path segment, so "/ab" is not under "/a". " /a//x " is trimmed and collapsed,
  // then served by "/a", and "/a/b/c/" is served by "/a/b". Without a root policy, an unmatched or
  // empty name gets no logger.
  const Case withoutRoot[] = {{"/a/b/c/", QV_LOG_LEVEL_DEBUG}, {" /a//x ", QV_LOG_LEVEL_INFO},
                              {"/a", QV_LOG_LEVEL_INFO},       {"/ab", -1},
                              {"/b", -1},                      {"", -1}};
  for (const Case& c : withoutRoot) {
    Logger* logger = initor_.GetLogger(c.name);
    EXPECT_EQ(logger == nullptr ? -1 : logger->GetLevel(), c.level) << "'" << c.name << "'";
  }
  LogInitor withRoot;
  initWith(withRoot, a + ", " + root);
  // With "/" configured, every unmatched name falls back to it, the relative "relative/name"
  // included, while "/a/z" still goes to "/a".
  const Case fallback[] = {{"/b", QV_LOG_LEVEL_ERROR}, {"relative/name", QV_LOG_LEVEL_ERROR},
                           {"/a/z", QV_LOG_LEVEL_INFO}};
  for (const Case& c : fallback) {
    Logger* logger = withRoot.GetLogger(c.name);
    EXPECT_EQ(logger == nullptr ? -1 : logger->GetLevel(), c.level) << "'" << c.name << "'";
  }
}

// Threads racing into the first initialisation build the loggers once and all see them.
TEST_F(LogInitorTest, ConcurrentFirstCallsInitialiseOnce) {
  // Four threads call Init at once. All must see the same Logger for "/a/b", and the policy list
  // must hold one entry, not one per thread.
  const std::string path = Conf(std::string(R"({ "Policy": { "/a": { "Level": "INFO", "Store": "console" } }, )") +
                                kStdoutStore + "}");
  std::vector<Logger*> seen(4, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      initor_.Init(path);
      seen[i] = initor_.GetLogger("/a/b");
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  ASSERT_NE(seen[0], nullptr);
  for (Logger* logger : seen) {
    EXPECT_EQ(logger, seen[0]);
  }
  EXPECT_EQ(initor_.GetPolicies().size(), 1u);
}

// One FILEASYNC and one FILE store, each writing under dir, each served by its own policy.
std::string FileStoresConf(const TempDir& dir) {
  return R"({ "Policy": { "/async": { "Level": "INFO", "Store": "async" },
                          "/sync": { "Level": "INFO", "Store": "sync" } },
              "Store": { "async": { "Type": "FILEASYNC", "FileName": ")" + dir.File("async") + R"(" },
                         "sync": { "Type": "FILE", "FileName": ")" + dir.File("sync") + R"(" } } })";
}

// A FILEASYNC store runs one "log.writer" and one "log.keeper" thread, a FILE store one
// "log.keeper"; they end with their stores.
TEST_F(LogInitorTest, FileStoresRunTheirNamedThreadsUntilTheyGo) {
  using testing::CountThreadsNamed;
  // Baselines are taken first, so threads left by other tests do not count. One store of each file
  // type should add one writer and two keepers.
  const int writers = CountThreadsNamed("log.writer");
  const int keepers = CountThreadsNamed("log.keeper");
  {
    LogInitor initor;
    initor.Init(Conf(FileStoresConf(dir_)));
    EXPECT_TRUE(WaitFor([&] {
      return CountThreadsNamed("log.writer") == writers + 1 && CountThreadsNamed("log.keeper") == keepers + 2;
    })) << CountThreadsNamed("log.writer") << " writers, " << CountThreadsNamed("log.keeper") << " keepers";
  }
  // Once the inner scope ends and the initor is destroyed, both counts must return to their
  // baselines.
  EXPECT_TRUE(WaitFor([&] {
    return CountThreadsNamed("log.writer") == writers && CountThreadsNamed("log.keeper") == keepers;
  }));
}

// The FILEASYNC store writes every 100 ms: a record reaches its file one to two intervals
// after it was logged (here, logged just after a write, about two), never at once and
// never a second later.
TEST_F(LogInitorTest, AsynchronousFileStoreWritesEveryHundredMilliseconds) {
  initor_.Init(Conf(FileStoresConf(dir_)));
  Logger* logger = initor_.GetLogger("/async");
  ASSERT_NE(logger, nullptr);
  const std::string file = dir_.File("async.LOG");
  // The file appears only after the store opens it, so sizes are read only once it exists.
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(file); }));
  std::vector<int64_t> delays;
  for (int i = 0; i < 7; ++i) {
    // Each round notes the size, logs one record and waits for the file to grow. The time from the
    // log call to the growth is the delay.
    const uintmax_t before = std::filesystem::file_size(file);
    const auto logged = std::chrono::steady_clock::now();
    logger->Log(QV_LOG_LEVEL_INFO, "record ", i);
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::file_size(file) > before; }));
    delays.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - logged)
                         .count());
  }
  std::sort(delays.begin(), delays.end());
  // The median of seven delays is the fourth smallest, so one or two outlying rounds do not decide
  // the result.
  const int64_t median = delays[delays.size() / 2];
  EXPECT_GE(median, 90);
  EXPECT_LE(median, 500);
}

// The process-wide entry points read "default_logconf.json" beside the executable. Each
// case runs a copy of this test program from a temp dir of its own (so nothing is written
// beside the real test binary) with QV_LOG_CHILD naming the case.
const char* ChildCase() { return getenv("QV_LOG_CHILD"); }

// The child logs "main 0" to "main 99", and AllMainRecords builds that same list of numbers for
// comparison.
const int kChildRecords = 100;

// QV_LOG_BUSY_THREADS threads log until the process ends (a short sleep per record keeps
// the asynchronous buffer below its limit); main then logs "main 0" .. "main 99" and
// returns while they are still at it.
std::atomic<int> busyLoggersStarted{0};

void LogRecordsWhileThreadsKeepLogging() {
  // The process-wide GetLogger; its first call reads the configuration beside the executable.
  Logger* logger = GetLogger("/quorvel/child");
  ASSERT_NE(logger, nullptr);
  const char* busy = getenv("QV_LOG_BUSY_THREADS");
  const int busyLoggers = busy == nullptr ? 0 : atoi(busy);
  for (int t = 0; t < busyLoggers; ++t) {
    // These threads never stop on their own and are detached, so they are still logging when the
    // process exits.
    std::thread([logger, t] {
      for (uint64_t i = 0;; ++i) {
        logger->Log(QV_LOG_LEVEL_INFO, "busy ", t, " ", i);
        if (i == 0) {
          ++busyLoggersStarted;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }).detach();
  }
  // Main waits until each busy thread has logged once, so main's records are logged while the busy
  // threads run.
  while (busyLoggersStarted < busyLoggers) {
    std::this_thread::yield();
  }
  for (int i = 0; i < kChildRecords; ++i) {
    logger->Log(QV_LOG_LEVEL_INFO, "main ", i);
  }
}

// In an ordinary run QV_LOG_CHILD is unset and the test skips. Inside a child, its value picks one
// branch.
TEST(LogInitorChild, Run) {
  if (ChildCase() == nullptr) {
    GTEST_SKIP() << "runs only inside a copied test program";
  }
  const std::string which = ChildCase();
  if (which == "stdout") {
    // The parent configures "/quorvel" at INFO, so the INFO record appears once and the DEBUG
    // "hidden" record does not.
    Logger* logger = GetLogger("/quorvel/dds/dds_entity_wrapper");
    ASSERT_NE(logger, nullptr);
    logger->Log(QV_LOG_LEVEL_INFO, "child says ", 7);
    logger->Log(QV_LOG_LEVEL_DEBUG, "hidden");
  } else if (which == "missing") {
    EXPECT_EQ(GetLogger("/quorvel"), nullptr);
    // A valid file written after the first lookup still gives no logger: the missing file is not
    // looked for again.
    WriteWholeFile(OsHelper::Instance()->GetProcessDirectory(true) + "default_logconf.json",
                   std::string(R"({ "Policy": { "/": { "Level": "ALL", "Store": "console" } }, )") +
                       kStdoutStore + "}");
    EXPECT_EQ(GetLogger("/quorvel"), nullptr);
  } else if (which == "empty") {
    // The parent supplies "{}". Each GetLogger call tries again and reports the error, which the
    // parent counts twice.
    EXPECT_EQ(GetLogger("/quorvel"), nullptr);
    EXPECT_EQ(GetLogger("/quorvel"), nullptr);
    LogFinal();
  } else if (which == "records") {
    LogRecordsWhileThreadsKeepLogging();
  }
}

struct ChildRun {
  int status;
  std::string out;
  std::string err;
};

// Runs the copied program for one case with `environment` ("NAME=value ...") added;
// standard output and standard error are kept apart.
ChildRun RunChild(const TempDir& dir, const std::string& which, const std::string& conf,
                  const std::string& environment = "") {
  const std::string program = dir.File("log_child");
  // The copy runs from the temp dir, so default_logconf.json is read from there. /proc/self/exe is
  // the Linux link to the running binary.
  std::filesystem::copy_file("/proc/self/exe", program);
  // An empty conf writes no file, which gives the "missing" case.
  if (!conf.empty()) {
    WriteWholeFile(dir.File("default_logconf.json"), conf);
  }
  const std::string errFile = dir.File("child.err");
  // Standard error goes to a file while standard output comes through the pipe, so the two can be
  // checked apart.
  const std::string command = "QV_LOG_CHILD=" + which + " " + environment + " " + program +
                              " --gtest_filter=LogInitorChild.Run 2>" + errFile;
  FILE* pipe = popen(command.c_str(), "r");
  ChildRun run;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) {
    run.out.append(chunk, n);
  }
  // pclose returns the child's wait status. A crash or nonzero exit, such as one during shutdown,
  // fails the EXPECT below.
  run.status = pclose(pipe);
  run.err = testing::ReadWholeFile(errFile);
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
      << "status " << run.status << "\n" << run.out << run.err.substr(0, 2000);
  return run;
}

// Each search starts one past the last match, so overlapping matches count: "aa" occurs twice in
// "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) {
    ++count;
  }
  return count;
}

TEST(LogInitorProcessTest, FirstGetLoggerReadsTheConfigurationBesideTheExecutable) {
  TempDir dir;
  const std::string output = RunChild(
      dir, "stdout",
      std::string(R"({ "Policy": { "/quorvel": { "Level": "INFO", "Store": "console" } }, )") +
          kStdoutStore + "}").out;
  // Exactly one INFO record, the "child says 7" record, reaches standard output.
  EXPECT_EQ(Count(output, "] [INFO] ["), 1u) << output;
  EXPECT_EQ(Count(output, "] child says 7\n"), 1u) << output;
  EXPECT_EQ(Count(output, "hidden"), 0u) << output;
}

TEST(LogInitorProcessTest, MissingConfigurationIsSilentAndNotReadAgain) {
  TempDir dir;
  const std::string output = RunChild(dir, "missing", "").out;
  // A missing configuration prints no "log system" error, and the child's own summary shows its
  // test passed.
  EXPECT_EQ(Count(output, "log system"), 0u) << output;
  EXPECT_EQ(Count(output, "[  PASSED  ] 1 test"), 1u) << output;
}

TEST(LogInitorProcessTest, EmptyObjectIsReportedAtEveryCall) {
  TempDir dir;
  const std::string output = RunChild(dir, "empty", "{}").out;
  EXPECT_EQ(Count(output, "Init log system error. e:Catch CommonException code:1001, "
                          "message:log conf find key Policy error"),
            2u)
      << output;
  // Only the initialisation error is printed; LogFinal reports no error after the failed attempts.
  EXPECT_EQ(Count(output, "Final log system error"), 0u) << output;
  EXPECT_EQ(Count(output, "[  PASSED  ] 1 test"), 1u) << output;
}

// Where the child's records go: the configured file, standard output or standard error.
enum class Sink { kFile, kOut, kErr };

struct StoreCase {
  const char* type;
  Sink sink;
};

std::string StoreConf(const TempDir& dir, const char* type) {
  // The policy "/quorvel" at INFO writes to a store "sink" of the given type. A file store writes
  // to dir/logs/app, which SinkContents reads as app.LOG.
  return std::string(R"({ "Policy": { "/quorvel": { "Level": "INFO", "Store": "sink" } },
      "Store": { "sink": { "Type": ")") + type + R"(", "FileName": ")" + dir.File("logs/app") + R"(" } } })";
}

// The numbers of the "main <n>" records of `text`, in the order they appear.
std::vector<int> MainRecords(const std::string& text) {
  std::vector<int> numbers;
  for (const std::string& line : testing::SplitLines(text)) {
    const size_t at = line.find("] main ");
    if (at != std::string::npos) {
      // Adding 7 skips "] main " and points at the record number that atoi reads.
      numbers.push_back(atoi(line.c_str() + at + 7));
    }
  }
  return numbers;
}

std::vector<int> AllMainRecords() {
  std::vector<int> numbers(kChildRecords);
  for (int i = 0; i < kChildRecords; ++i) {
    numbers[i] = i;
  }
  return numbers;
}

// The child's records in each sink; the file is the one the configuration names.
std::map<Sink, std::string> SinkContents(const TempDir& dir, const ChildRun& run) {
  return {{Sink::kFile, testing::ReadWholeFile(dir.File("logs/app.LOG"))},
          {Sink::kOut, run.out},
          {Sink::kErr, run.err}};
}

// Each store type of the configuration file writes to its own place and nowhere else:
// files under the configured name, STDOUT to descriptor 1, STDERR to descriptor 2.
TEST(LogInitorProcessTest, StoresFromTheConfigurationWriteToTheirOwnSink) {
  const StoreCase cases[] = {{"FILEASYNC", Sink::kFile}, {"FILE", Sink::kFile},
                             {"STDOUT", Sink::kOut},     {"STDERR", Sink::kErr}};
  // A whole record line: a date and time with milliseconds, the level, two numeric fields, then
  // the message "main 0".
  const std::regex record(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[INFO\] \[\d+\] \[\d+\] main 0)");
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.type);
    TempDir dir;
    const ChildRun run = RunChild(dir, "records", StoreConf(dir, c.type));
    for (const auto& [sink, content] : SinkContents(dir, run)) {
      // Every sink except the expected one must hold no main records. The expected one must hold
      // all hundred, in order.
      if (sink != c.sink) {
        EXPECT_TRUE(MainRecords(content).empty()) << content.substr(0, 2000);
        continue;
      }
      EXPECT_EQ(MainRecords(content), AllMainRecords()) << content.substr(0, 2000);
      const std::vector<std::string> lines = testing::SplitLines(content);
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                              [&](const std::string& line) { return std::regex_match(line, record); }))
          << content.substr(0, 2000);
    }
  }
}

// Loggers stay usable to the very end of the process: threads that keep logging while
// main returns must neither crash the exit nor cost the records main logged before.
TEST(LogInitorProcessTest, ThreadsLoggingWhileMainReturnsNeitherCrashNorLoseRecords) {
  const StoreCase cases[] = {{"FILEASYNC", Sink::kFile}, {"FILE", Sink::kFile}, {"STDOUT", Sink::kOut}};
  // Each store type runs twenty times, since an exit-time race may show in only some runs. The
  // loop stops after the first failing run.
  const int runs = 20;
  for (const StoreCase& c : cases) {
    for (int i = 0; i < runs; ++i) {
      SCOPED_TRACE(std::string(c.type) + " run " + std::to_string(i));
      TempDir dir;
      // Three busy threads keep logging while main logs its records and returns.
      const ChildRun run = RunChild(dir, "records", StoreConf(dir, c.type), "QV_LOG_BUSY_THREADS=3");
      const std::string content = SinkContents(dir, run)[c.sink];
      EXPECT_EQ(MainRecords(content), AllMainRecords());
      if (::testing::Test::HasFailure()) {
        break;
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::common
