/*
 * Pins the JSON writer's text byte for byte: values are put together with chained add calls and
 * written out by serialize. Whole strings are compared instead of parsed values, so a change in
 * key order, spacing or escaping fails here.
 */
#include "engine/foundation/exact_json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace usbmelodrift {
namespace {

TEST(ExactJSON, ObjectKeepsInsertionOrderAndIsCompact) {
    ExactJSON::Object entry;
    entry.add("sequence", 1).add("name", "a");
    ExactJSON::Object object;
    // The order z, a, m is neither sorted nor reversed, so sorting by accident would show. The
    // entry is moved into the list and must not be used afterwards.
    object.add("z", true)
        .add("a", false)
        .add("m", nullptr)
        .add("list", ExactJSON::Array().add(std::move(entry)).add(ExactJSON::Array()))
        .add("empty", ExactJSON::Object());
    EXPECT_EQ(object.serialize(),
              R"({"z":true,"a":false,"m":null,"list":[{"sequence":1,"name":"a"},[]],"empty":{}})");
}

TEST(ExactJSON, SortedObjectsSortByKeyBytesAtEveryLevel) {
    ExactJSON::Object inner(true);
    inner.add("size", 3).add("identity", "x");
    ExactJSON::Object outer(true);
    // Keys are ordered by byte value: B is 0x42, a is 0x61, b is 0x62 and the last key starts with
    // 0xC3. The inner object was built sorted as well, so identity comes before size although it
    // was added second.
    outer.add("b", 2).add("B", 1).add("a", std::move(inner)).add("\xC3\xA9", 4);
    EXPECT_EQ(outer.serialize(),
              "{\"B\":1,\"a\":{\"identity\":\"x\",\"size\":3},\"b\":2,\"\xC3\xA9\":4}");
}

TEST(ExactJSON, IntegersAreExactOverTheWhole64BitRanges) {
    struct Case {
        ExactJSON value;
        const char* text;
    };
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold; passing through
    // one would print a last digit of 2.
    const Case cases[] = {
        {ExactJSON(0), "0"},
        {ExactJSON(-1), "-1"},
        {ExactJSON(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {ExactJSON(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
        {ExactJSON(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {ExactJSON(std::uint64_t{9007199254740993}), "9007199254740993"},
        {ExactJSON(std::int32_t{-2147483648}), "-2147483648"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.serialize(), c.text);
    }
}

TEST(ExactJSON, StringEscapes) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"Album/Song.mp3", R"("Album\/Song.mp3")"},
        {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"Bj\xC3\xB6rk \xE6\x97\xA5\xF0\x9F\x8E\xB5", "\"Bj\xC3\xB6rk \xE6\x97\xA5\xF0\x9F\x8E\xB5\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExactJSON(c.in).serialize(), c.out) << c.in;
    }
}

TEST(ExactJSON, KeysAreEscapedLikeStringsAndDuplicatesAreRefused) {
    ExactJSON::Object object;
    object.add("a/b", "c");
    EXPECT_EQ(object.serialize(), R"({"a\/b":"c"})");
    // The value differs in type from the first one, so it is the key alone that is refused.
    EXPECT_THROW(object.add("a/b", 1), std::logic_error);
}

} // namespace
} // namespace usbmelodrift
