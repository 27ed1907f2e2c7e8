// quorvel_sim's command line, the state fault options above all: each form is read into
// its setting, and each bad value is refused with a message that names what is wrong,
// whether the parser or the simulator's range check refuses it.
#include "quorvel/sim/sim_options.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quorvel/common/exception.hpp"
#include "quorvel/sim/state_faults.hpp"

namespace quorvel::sim {
namespace {

using Arguments = std::vector<std::string>;

// One command line that must be accepted, with the checks its parsed options must pass; `name`
// labels the case through SCOPED_TRACE so a failing check shows which line it came from.
struct AcceptedCase {
  const char* name;
  Arguments arguments;
  std::function<void(const SimOptions&)> expect;
};

TEST(SimOptionsTest, FaultOptionsAreReadIntoTheirSettings) {
  const AcceptedCase cases[] = {
      {"no options: no faults, seed 1, physics",
       {},
       [](const SimOptions& o) {
         // With no arguments, the defaults are no fault at all, seed 1 and physics rather than the
         // test pattern.
         EXPECT_FALSE(o.faults.Any());
         EXPECT_EQ(o.faults.seed, 1u);
         EXPECT_FALSE(o.test_pattern);
       }},
      {"one silence",
       {"--silence", "2:1.5"},
       [](const SimOptions& o) {
         ASSERT_EQ(o.faults.silences.size(), 1u);
         EXPECT_EQ(o.faults.silences[0].start_s, 2.0);
         EXPECT_EQ(o.faults.silences[0].length_s, 1.5);
         EXPECT_TRUE(o.faults.Any());
       }},
      {"silences add up in order",
       {"--silence", "5:0.25", "--silence", "0:1"},
       [](const SimOptions& o) {
         // Silences are kept in the order given, not sorted by start: 5:0.25 stays first although
         // it starts later than 0:1.
         ASSERT_EQ(o.faults.silences.size(), 2u);
         EXPECT_EQ(o.faults.silences[0].start_s, 5.0);
         EXPECT_EQ(o.faults.silences[1].length_s, 1.0);
       }},
      {"drop with a seed",
       {"--drop", "0.3", "--seed", "42"},
       [](const SimOptions& o) {
         EXPECT_EQ(o.faults.drop_fraction, 0.3);
         EXPECT_EQ(o.faults.seed, 42u);
       }},
      {"largest seed",
       {"--seed", "18446744073709551615"},
       [](const SimOptions& o) { EXPECT_EQ(o.faults.seed, 18446744073709551615u); }},
      {"delay",
       {"--delay", "12.5"},
       [](const SimOptions& o) { EXPECT_EQ(o.faults.delay_ms, 12.5); }},
      {"test pattern is a flag among options",
       {"--test-pattern", "--rate", "250"},
       [](const SimOptions& o) {
         EXPECT_TRUE(o.test_pattern);
         EXPECT_EQ(o.rate_hz, 250.0);
         EXPECT_FALSE(o.faults.Any()) << "the pattern alone is no fault";
       }},
      {"bounds are inside the range",
       {"--drop", "1", "--delay", "10000", "--silence", "0:0.001"},
       [](const SimOptions& o) {
         // The upper bounds are inclusive: a drop fraction of exactly 1 and a delay of exactly
         // 10000 ms pass, and so does a silence only 0.001 s long.
         EXPECT_EQ(o.faults.drop_fraction, 1.0);
         EXPECT_EQ(o.faults.delay_ms, 10000.0);
       }},
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SimOptions options = ParseSimOptions(c.arguments);
    c.expect(options);
    // Building StateFaults runs the simulator's range check, so each accepted line must also pass
    // that second gate, not only the parser.
    EXPECT_NO_THROW(StateFaults{options.faults});
  }
}

struct RefusedCase {
  Arguments arguments;
  // Matched as a substring, so a short message such as "\"yes\"" only requires that the bad value
  // be quoted somewhere in the error.
  const char* message;  // part of the error that must name the fault
};

// The message of the error that reading `arguments` and checking the faults' ranges gives,
// or "" when both accept them.
std::string Refusal(const Arguments& arguments) {
  // Parsing and the range check share one try block, so a refusal from either stage is caught and
  // compared the same way.
  try {
    const SimOptions options = ParseSimOptions(arguments);
    StateFaults faults(options.faults);
  } catch (const common::Exception& e) {
    return e.what();
  }
  // Every case's message is non-empty, so an empty result makes the find check fail.
  return "";
}

TEST(SimOptionsTest, BadFaultValuesAreRefusedWithAMessageNamingTheFault) {
  const RefusedCase cases[] = {
      {{"--silence", "2"}, "option --silence needs START:SECONDS, got \"2\""},
      {{"--silence", "a:1"}, "option --silence needs a number, got \"a\""},
      {{"--silence", "1:"}, "option --silence needs a number, got \"\""},
      {{"--silence"}, "missing value: \"--silence\""},
      {{"--silence", "-1:1"}, "a silence must start at 0 s or later and last a positive number"},
      {{"--silence", "1:0"}, "a silence must start at 0 s or later and last a positive number"},
      {{"--silence", "1:inf"}, "a silence must start at 0 s or later and last a positive number"},
      {{"--silence", "nan:1"}, "a silence must start at 0 s or later and last a positive number"},
      {{"--drop", "half"}, "option --drop needs a number, got \"half\""},
      {{"--drop", "-0.1"}, "the drop fraction must lie in 0 to 1. fraction:-0.1"},
      {{"--drop", "1.5"}, "the drop fraction must lie in 0 to 1. fraction:1.5"},
      {{"--drop", "nan"}, "the drop fraction must lie in 0 to 1. fraction:nan"},
      {{"--seed", "-1"},
       "option --seed needs a whole number from 0 to 18446744073709551615, got \"-1\""},
      {{"--seed", "1.5"}, "option --seed needs a whole number"},
      {{"--seed", "18446744073709551616"}, "option --seed needs a whole number"},
      {{"--seed", " 7"}, "option --seed needs a whole number"},
      {{"--seed", ""}, "option --seed needs a whole number"},
      {{"--delay", "-1"}, "the delay must lie in 0 to 10000 ms. delay:-1"},
      {{"--delay", "10000.5"}, "the delay must lie in 0 to 10000 ms. delay:10000.5"},
      {{"--delay", "inf"}, "the delay must lie in 0 to 10000 ms. delay:inf"},
      {{"--delay"}, "missing value: \"--delay\""},
      {{"--test-pattern", "yes"}, "\"yes\""},
  };
  for (const RefusedCase& c : cases) {
    const std::string refusal = Refusal(c.arguments);
    // On a failure, the message prints the arguments and the error actually produced, so a wrong
    // wording can be seen next to the expected one.
    EXPECT_NE(refusal.find(c.message), std::string::npos)
        << testing::PrintToString(c.arguments) << " gave: \"" << refusal << "\"";
  }
}

TEST(SimOptionsTest, UsageNamesEveryFaultOption) {
  const std::string usage = SimUsage();
  // Each option must appear together with its value placeholder, so a usage text that names the
  // option but shows the wrong value form fails.
  for (const char* option :
       {"--silence START:SECONDS", "--drop FRACTION", "--seed N", "--delay MS", "--test-pattern"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace quorvel::sim
