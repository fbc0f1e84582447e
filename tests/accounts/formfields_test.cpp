/*
 * Checks how formField and hasFormField read one field from a URL-encoded body, one parameterised
 * case per rule. Each case names a body, a field name and the text expected, and its label is
 * printed when it fails. The cases cover how names match, how '+' and %XX escapes are decoded
 * (UTF-8, with a single-byte fallback), what is done with broken escapes, and where a zero byte
 * ends the input.
 */
#include "accounts/formfields.h"

#include <gtest/gtest.h>

using korvale::accounts::formField;
using korvale::accounts::hasFormField;

namespace {

struct FieldCase {
    const char* label;
    QByteArray body;
    const char* name;
    QString expected;
};

class FormField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FormField, ReadsByTheFieldRule) {
    EXPECT_EQ(formField(GetParam().body, GetParam().name), GetParam().expected) << GetParam().label;
}

// The cases are named by their index, so a failure is identified by its label. Per these cases, an
// escape cut short at the end of a value is dropped, while a '%' not followed by hex is kept as it
// is. The field name is compared undecoded.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormField,
    ::testing::Values(FieldCase{"second pair", "a=1&b=2", "b", "2"},
                      FieldCase{"name ignores case", "USERNAME=bob", "username", "bob"},
                      FieldCase{"same length only", "ab=1&a=2", "a", "2"},
                      FieldCase{"first of repeated", "a=1&a=2", "a", "1"},
                      FieldCase{"plus is blank", "a=a+b", "a", "a b"},
                      FieldCase{"percent bytes", "a=%41%62", "a", "Ab"},
                      FieldCase{"escaped plus and ampersand", "a=%2B%26", "a", "+&"},
                      FieldCase{"utf8 bytes", "a=b%C3%B6b", "a", u"b\u00F6b"_qs},
                      FieldCase{"lower-case hex", "a=b%c3%b6b", "a", u"b\u00F6b"_qs},
                      FieldCase{"1252 fallback", "a=b%F6b", "a", u"b\u00F6b"_qs},
                      FieldCase{"raw 1252 byte",
                                "a=b\xF6"
                                "b",
                                "a", u"b\u00F6b"_qs},
                      FieldCase{"percent at end", "a=100%", "a", "100"},
                      FieldCase{"percent with one char", "a=1%4", "a", "1"},
                      FieldCase{"percent at end of pair", "a=1%4&b=2", "a", "1"},
                      FieldCase{"percent not hex", "a=%zz", "a", "%zz"},
                      FieldCase{"equals in value", "a=x=y", "a", "x=y"},
                      FieldCase{"raw name is compared", "user%6Eame=x", "username", ""},
                      FieldCase{"absent", "x=1", "a", ""}, FieldCase{"empty body", "", "a", ""},
                      FieldCase{"zero byte ends body", QByteArray("a=1\0&b=2", 8), "b", ""},
                      FieldCase{"zero byte inside value", QByteArray("a=1\0x", 5), "a", "1"}),
    [](const auto& info) { return std::to_string(info.index); });

// A pair without '=' is present with an empty value, which formField alone cannot tell apart from
// an absent field.
TEST(FormFieldPresence, PairWithoutValueIsPresentAndEmpty) {
    EXPECT_TRUE(hasFormField("a&b=2", "a"));
    EXPECT_EQ(formField("a&b=2", "a"), "");
    EXPECT_FALSE(hasFormField("b=2", "a"));
}

}  // namespace
