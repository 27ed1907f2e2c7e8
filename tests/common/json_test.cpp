/*
 * Tests FromJsonString and ToJsonString. It covers how integer text is typed by its value's range
 * and how arrays, objects and strings map to Any, JsonArray and JsonMap. It also covers the exact
 * offsets reported for malformed text and for nesting beyond 1000 levels, exact compact and pretty
 * output, rejection of values with no JSON form, and round trips. A replaced global operator new
 * counts every allocation, so that one test can bound the work of parsing deep trees.
 */
#include "quorvel/common/json/json.hpp"

#include "common/support/common_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>

// Every allocation of this test program is counted, to show how much work a conversion does.
namespace {
// Only its difference around a single parse is read, so the absolute count does not matter.
std::atomic<size_t> allocations{0};
}  // namespace

// Out of line, so that the compiler does not pair their inlined malloc() and free() across
// the operators (a false -Wmismatched-new-delete).
[[gnu::noinline]] void* operator new(std::size_t size) {
  ++allocations;
  // A zero-size request is turned into one byte, so each call returns a distinct non-null block as
  // operator new must.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// Both delete forms free with free(), matching the malloc in operator new; the sized form is the
// one sized deallocation calls.
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace quorvel::common {
namespace {

// The type is the first of int, unsigned int, long and unsigned long that holds the value, else
// double. For example, 2147483648 exceeds int and becomes unsigned int, while -2147483649 skips
// unsigned int because it is negative and becomes long. Any text with a point or an exponent is a
// double.
TEST(JsonTest, IntegersAreClassifiedByTheRangeOfTheirValue) {
  struct Case {
    const char* text;
    const std::type_info& type;
    long double value;
  } cases[] = {
      {"0", typeid(int), 0},
      {"-0", typeid(int), 0},
      {"2147483647", typeid(int), 2147483647.0L},
      {"-2147483648", typeid(int), -2147483648.0L},
      {"2147483648", typeid(unsigned int), 2147483648.0L},
      {"4294967295", typeid(unsigned int), 4294967295.0L},
      {"4294967296", typeid(long), 4294967296.0L},
      {"-2147483649", typeid(long), -2147483649.0L},
      {"9223372036854775807", typeid(long), 9223372036854775807.0L},
      {"-9223372036854775808", typeid(long), -9223372036854775808.0L},
      {"9223372036854775808", typeid(unsigned long), 9223372036854775808.0L},
      {"18446744073709551615", typeid(unsigned long), 18446744073709551615.0L},
      {"18446744073709551616", typeid(double), 18446744073709551616.0L},
      {"-9223372036854775809", typeid(double), -9223372036854775808.0L},
      {"1.0", typeid(double), 1},
      {"1e2", typeid(double), 100},
      {"-2.5E-1", typeid(double), -0.25},
  };
  for (const auto& c : cases) {
    Any any = FromJsonString(c.text);
    EXPECT_EQ(any.GetTypeInfo(), c.type) << c.text;
    // The double case -9223372036854775809 expects -9223372036854775808, because a double cannot
    // hold the next integer down.
    EXPECT_EQ(AnyNumberCast<long double>(any), c.value) << c.text;
  }
}

TEST(JsonTest, ArrayKeepsOrderAndTypesOfItsElements) {
  // Here 3000000000 exceeds int and becomes unsigned int, 5000000000 exceeds 32 bits and becomes
  // long, and 10000000000000000000 exceeds long and becomes unsigned long; 1.0 stays a double
  // because of its point.
  Any any = FromJsonString("[1, 1.0, -1, 3000000000, 5000000000, 10000000000000000000]");
  const auto& array = AnyCast<JsonArray>(any);
  ASSERT_EQ(array.size(), 6u);
  EXPECT_EQ(AnyCast<int>(array[0]), 1);
  EXPECT_EQ(AnyCast<double>(array[1]), 1.0);
  EXPECT_EQ(AnyCast<int>(array[2]), -1);
  EXPECT_EQ(AnyCast<unsigned int>(array[3]), 3000000000u);
  EXPECT_EQ(AnyCast<long>(array[4]), 5000000000L);
  EXPECT_EQ(AnyCast<unsigned long>(array[5]), 10000000000000000000UL);
}

TEST(JsonTest, ScalarsObjectsAndStringsConvert) {
  // Empty text and null both give an empty Any, and whitespace around a value is skipped.
  EXPECT_TRUE(FromJsonString("").Empty());
  EXPECT_TRUE(FromJsonString("null").Empty());
  EXPECT_TRUE(FromJsonString(" \n null \t").Empty());
  EXPECT_EQ(ToString(FromJsonString("\"x\"")), "x");
  EXPECT_EQ(AnyCast<bool>(FromJsonString("false")), false);
  EXPECT_EQ(ToString(FromJsonString(R"("a\u0000b\n\"\u00e9")")), std::string("a\0b\n\"\xc3\xa9", 7));

  // The repeated key "b" keeps its last value 3, so six members give five entries, and a key that
  // starts with NUL is kept whole.
  Any any = FromJsonString(R"({"b":1,"a":2,"b":3,"n":null,"o":{"x":[true,{}]},"\u0000k":"v"})");
  const auto& map = AnyCast<JsonMap>(any);
  ASSERT_EQ(map.size(), 5u);
  EXPECT_EQ(AnyCast<int>(map.at("a")), 2);
  EXPECT_EQ(AnyCast<int>(map.at("b")), 3);
  EXPECT_TRUE(map.at("n").Empty());
  EXPECT_EQ(ToString(map.at(std::string("\0k", 2))), "v");
  const auto& inner = AnyCast<JsonArray>(AnyCast<JsonMap>(map.at("o")).at("x"));
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_TRUE(AnyCast<bool>(inner[0]));
  EXPECT_TRUE(AnyCast<JsonMap>(inner[1]).empty());
}

// An error is reported where the offending character stands. For example, "[1,]" fails at 3, the
// bracket where a value should start, and "1 2" fails at 2, the extra value. "\"open" fails at 5,
// the end of the text. An out-of-range number fails at its own start, as in "[1, 901e308]" at 4.
// Comments, single quotes, NaN, Infinity and bare keys are all refused.
TEST(JsonTest, MalformedTextReportsTheOffsetOfTheError) {
  struct Case {
    std::string text;
    size_t offset;
  } cases[] = {
      {"   ", 3},
      {"[1,]", 3},
      {"{\"a\":1,}", 7},
      {"1 2", 2},
      {"{} {}", 3},
      {"// c\n1", 0},
      {"[1] /* c */", 4},
      {"'a'", 0},
      {"NaN", 0},
      {"[Infinity]", 1},
      {"{\"a\" 1}", 5},
      {"{a:1}", 1},
      {"\"open", 5},
      {std::string("[1]\0[2]", 7), 3},
      {std::string("1 \0", 3), 2},
      // Numbers beyond the range of double, by the exponent or by mantissa times exponent.
      {"1e309", 0},
      {"[1, 901e308]", 4},
      {"{\"a\":-901e308}", 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::MessageOf<JsonException>([&] { FromJsonString(c.text); }),
              "parse json error. at offset:" + std::to_string(c.offset))
        << c.text;
  }
}

// Concatenates times copies of text; it is used below to build 1001 nested object openers.
std::string Repeat(const std::string& text, size_t times) {
  std::string repeated;
  for (size_t i = 0; i < times; ++i) repeated += text;
  return repeated;
}

TEST(JsonTest, NestingIsLimitedInsteadOfOverflowingTheStack) {
  const std::string deepest = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_EQ(ToJsonString(FromJsonString(deepest), false), deepest);
  // Brackets inside strings, behind an escaped quote too, are not nesting.
  const std::string in_string = std::string(999, '[') + R"("\"[[{{")" + std::string(999, ']');
  EXPECT_NO_THROW(FromJsonString(in_string));
  // The offset is that of the first error, whether too deep a bracket or a syntax error.
  const struct {
    std::string text;
    size_t offset;
  } cases[] = {
      {std::string(100000, '['), 1000},
      {Repeat(R"({"a":)", 1001), 5000},
      {std::string(500, '[') + std::string(100000, '{'), 501},  // "{{" lacks a key
      {"[1,,2" + std::string(1001, '['), 3},
      {std::string(1000, '[') + "1" + std::string(5, '['), 1001},
      {std::string(1001, '[') + "]", 1000},
  };
  // Depth 1000 is accepted, and the 1001st opener fails at its own offset, so 100000 brackets fail
  // at 1000. Each {"a": is five characters long, so its 1001st copy fails at 5000. A syntax error
  // that comes earlier wins: "[1,,2" fails at 3, and "1" followed by a bracket fails at 1001. With
  // 500 brackets, the second brace fails at 501 for lack of a key.
  for (const auto& c : cases) {
    EXPECT_EQ(test::MessageOf<JsonException>([&] { FromJsonString(c.text); }),
              "parse json error. at offset:" + std::to_string(c.offset))
        << c.text.substr(0, 12);
  }
}

TEST(JsonTest, NestedTreesAreBuiltWithoutCopyingTheirSubtrees) {
  // A node copied into its parent once per level above it would cost some depth^2 / 2 =
  // 500000 allocations here; built in place, a few per level.
  constexpr size_t kDepth = 1000;
  std::string objects;
  // Each level adds {"k":, so the text nests kDepth objects with null at the bottom, closed by
  // kDepth braces.
  for (size_t i = 0; i < kDepth; ++i) objects += R"({"k":)";
  objects += "null" + std::string(kDepth, '}');
  for (const std::string& text : {std::string(kDepth, '[') + std::string(kDepth, ']'), objects}) {
    const size_t before = allocations;
    const Any tree = FromJsonString(text);
    // The bound of 10 * kDepth = 10000 allows a few allocations per level.
    EXPECT_LT(allocations - before, 10 * kDepth) << text.substr(0, 8);
    EXPECT_EQ(ToJsonString(tree, false), text) << text.substr(0, 8);
  }
}

TEST(JsonTest, CompactOutputIsExact) {
  // An empty Any writes as empty text in either mode, while as a map value it writes null.
  EXPECT_EQ(ToJsonString(Any(), false), "");
  EXPECT_EQ(ToJsonString(Any(), true), "");
  EXPECT_EQ(ToJsonString(Any(JsonMap{{"k", Any()}}), false), R"({"k":null})");
  JsonMap ordered;
  ordered["b"] = 1;
  ordered["a"] = true;
  // Keys come out sorted, "a" before "b", whatever the insertion order.
  EXPECT_EQ(ToJsonString(Any(ordered), false), R"({"a":true,"b":1})");

  JsonArray mixed{Any(-1), Any(4000000000u), Any(-5000000000L), Any(18446744073709551615UL),
                  Any(1.5), Any(0.25f), Any(2.0), Any("q\"\\\n\x01"), Any(), Any(false),
                  Any(JsonArray{}), Any(JsonMap{})};
  EXPECT_EQ(ToJsonString(Any(mixed), false),
            R"([-1,4000000000,-5000000000,18446744073709551615,1.5,0.25,2.0,"q\"\\\n\u0001",)"
            R"(null,false,[],{}])");
  EXPECT_EQ(ToJsonString(Any(std::string("a\0b", 3)), false), R"("a\u0000b")");
  EXPECT_EQ(ToJsonString(Any(7), false), "7");
}

TEST(JsonTest, PrettyOutputIsExact) {
  JsonMap map{{"b", Any(JsonMap{})},
              {"a", Any(JsonArray{Any(1), Any(JsonMap{{"x", Any("y")}})})},
              {"c", Any(JsonArray{})},
              {"d", Any()}};
  // Each level indents four more spaces, keys are followed by ": ", and empty containers stay on
  // one line as {} and [].
  EXPECT_EQ(ToJsonString(Any(map), true),
            "{\n"
            "    \"a\": [\n"
            "        1,\n"
            "        {\n"
            "            \"x\": \"y\"\n"
            "        }\n"
            "    ],\n"
            "    \"b\": {},\n"
            "    \"c\": [],\n"
            "    \"d\": null\n"
            "}");
}

TEST(JsonTest, ValuesWithoutJsonFormAreRejected) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Any any;
    std::string message;
  } cases[] = {
      {Any(static_cast<short>(1)), "unknown any number type"},
      {Any(static_cast<unsigned char>(1)), "unknown any number type"},
      {Any(static_cast<signed char>(1)), "unknown any number type"},
      {Any(static_cast<unsigned short>(1)), "unknown any number type"},
      {Any(1.0L), "unknown any number type"},
      {Any('c'), "unknown any type:c"},
      {Any(1LL), "unknown any type:x"},
      {Any(JsonMap{{"a", Any(1)}, {"b", Any(JsonArray{Any(2), Any('c')})}}),
       "unknown any type:c"},
      {Any(nan), "json write error. double is not finite:nan"},
      {Any(JsonArray{Any(1), Any(inf)}), "json write error. double is not finite:inf"},
      {Any(-std::numeric_limits<float>::infinity()), "json write error. double is not finite:-inf"},
  };
  // Both modes must fail with the same message. A bad element deep inside a map fails the whole
  // write, and a float infinity is reported as a non-finite double.
  for (const auto& c : cases) {
    for (bool pretty : {false, true}) {
      EXPECT_EQ(test::MessageOf<JsonException>([&] { ToJsonString(c.any, pretty); }), c.message)
          << c.any.GetTypeInfo().name() << " pretty " << pretty;
    }
  }
}

TEST(JsonTest, TextsSurviveARoundTrip) {
  const char* compact[] = {
      R"({"a":[1,-2,3000000000,-5000000000,18446744073709551615],"b":{"c":null,"d":"e f"}})",
      R"([[],{},[[]],"",true,false,null])",
      R"({"":0,"A":1,"a":2})",
      R"("text")",
      R"([0.5,-1.25,1e-7,1.7976931348623157e308])",
  };
  for (const char* text : compact) {
    // Each compact text must survive parse-and-write unchanged, and its pretty form must parse
    // back to the same compact text; the largest double, 1.7976931348623157e308, comes back digit
    // for digit.
    EXPECT_EQ(ToJsonString(FromJsonString(text), false), text);
    const std::string pretty = ToJsonString(FromJsonString(text), true);
    EXPECT_EQ(ToJsonString(FromJsonString(pretty), false), text);
  }
}

}  // namespace
}  // namespace quorvel::common
