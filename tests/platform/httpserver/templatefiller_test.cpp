/*
 * Checks fillTemplate against a table of inputs. Each case fills its text from the shared tag set
 * kTags, and the result is compared with the expected bytes. Any mismatch is reported under the
 * case's label.
 */
#include "platform/httpserver/templatefiller.h"

#include <gtest/gtest.h>

using namespace korvale::httpserver;

namespace {

struct Case {
    const char* label;
    QByteArray text;
    QByteArray expected;
};

// The cases rely on these names matching without regard to case, so "now" fills <#NOW> and "Name"
// fills <#nAmE>. EMPTY covers a tag whose value is empty.
const TemplateTags kTags = {{"now", "12:00"}, {"Name", "Bob"}, {"EMPTY", ""}};

// A row block vanishes together with all it encloses, nested blocks included. An unclosed block
// swallows the rest of the text, while an unclosed plain tag stays as written.
const Case kCases[] = {
    {"plain text", "no tags here", "no tags here"},
    {"tag", "a<#now>b", "a12:00b"},
    {"case-insensitive name", "<#NOW>|<#Now>|<#nAmE>", "12:00|12:00|Bob"},
    {"parameter after blank", "[<#now some param>]", "[12:00]"},
    {"parameter after tab", "[<#name\tx=1>]", "[Bob]"},
    {"unknown tag removed", "x<#unknown>y<#other p>z", "xyz"},
    {"empty value", "x<#empty>y", "xy"},
    {"unclosed tag stays", "x<#now", "x<#now"},
    {"lone less-than", "a < b <# c", "a < b <# c"},
    {"row block removed", "a<#TABLE_ROWS t>row <#name></#TABLE_ROWS>b", "ab"},
    {"row block end written the other way", "a<#table_rows>r<#/TABLE_ROWS>b", "ab"},
    {"nested row blocks", "a<#TABLE_ROWS x>1<#TABLE_ROWS y>2<#/TABLE_ROWS>3<#/TABLE_ROWS>b<#now>",
     "ab12:00"},
    {"unclosed row block", "a<#TABLE_ROWS>rest<#now>", "a"},
    {"stray end tag removed", "a<#/TABLE_ROWS>b", "ab"},
    {"html around", "<p><#name></p><#now>", "<p>Bob</p>12:00"},
};

TEST(TemplateFiller, Table) {
    for (const Case& c : kCases) {
        EXPECT_EQ(fillTemplate(c.text, kTags), c.expected) << c.label;
    }
}

}  // namespace
