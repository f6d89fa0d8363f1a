// The usage and the README name the options the parse table takes, and the
// table takes every option they name.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ripper/options.h"
#include "tests/unit/support/capture.h"

namespace {

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The table's options as the usage spells them: "/TOC", "/SPEED=", "/1-9".
std::set<std::string> table_options() {
    std::set<std::string> out;
    for (uint32_t i = 0; const char* name = OptionName(i); ++i) out.insert("/" + upper(name));
    return out;
}

// What /? shows: the usage, its pause and the prompt.
std::string shown_usage() {
    std::vector<std::string> args{"q", "/?"};
    std::vector<char*> table;
    for (auto& a : args) table.push_back(&a[0]);
    table.push_back(nullptr);
    StdoutCapture cap;
    StdinScript in("\n\n");
    Settings parsed = DefaultSettings();
    ParseOptions(static_cast<int>(args.size()), table.data(), &parsed);
    return cap.text();
}

// The parameter rows: each line that starts with a slash names one option;
// a value's placeholder is dropped ("/SPEED=n|max" is "/SPEED=").
std::vector<std::string> parameter_rows(const std::string& usage) {
    std::vector<std::string> rows;
    std::istringstream lines(usage);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] != '/') continue;
        const size_t end = line.find_first_of("= ");
        rows.push_back(upper(line.substr(0, end == std::string::npos ? end : end + 1)));
        if (rows.back().back() == ' ') rows.back().pop_back();
    }
    return rows;
}

// The option as a word of the text, in either case: after a space, a quote,
// a bracket or a line's start, and not the start of a longer word.
bool names(const std::string& text, const std::string& option) {
    const std::string t = upper(text);
    for (size_t at = t.find(option); at != std::string::npos; at = t.find(option, at + 1)) {
        const char before = at ? t[at - 1] : '\n';
        const char after = at + option.size() < t.size() ? t[at + option.size()] : '\n';
        const bool starts = std::strchr(" \n\"`[(", before) != nullptr;
        const bool ends = option.back() == '=' || !std::isalnum(static_cast<unsigned char>(after));
        if (starts && ends) return true;
    }
    return false;
}

std::string read_file(const char* path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

TEST(UsageText, NamesEveryOptionOfTheTable) {
    const std::string usage = shown_usage();
    ASSERT_NE(usage.find("Parameters:> "), std::string::npos);
    for (const std::string& option : table_options())
        EXPECT_TRUE(names(usage, option)) << option << " is missing from the usage";
}

TEST(UsageText, EveryParameterRowIsAnOptionOfTheTable) {
    StdoutCapture cap;
    char program[] = "quillon", help[] = "--help";
    char* argv[] = {program, help, nullptr};
    ASSERT_EQ(HandleDashOptions(2, argv), 0);
    const std::vector<std::string> rows = parameter_rows(cap.text());
    ASSERT_FALSE(rows.empty());
    const std::set<std::string> table = table_options();
    for (const std::string& row : rows)
        EXPECT_EQ(table.count(row), 1u) << row << " is in the usage but not in the table";
}

// The README's commands and text name options in upper case ("/TOC",
// "/OFFSET=N", "/NAME=My Disc", or "/TRACK" for the option with its value);
// each must be one the ripper takes.
TEST(Readme, EveryOptionItNamesIsInTheTable) {
    const std::string readme = read_file(QUILLON_README);
    ASSERT_NE(readme.find("### Options, exit codes and signals"), std::string::npos);
    const std::set<std::string> table = table_options();
    const std::regex word(R"((^|[\s`"(])(/[A-Z][A-Z0-9]*=?))");
    std::set<std::string> named;
    for (auto m = std::sregex_iterator(readme.begin(), readme.end(), word);
         m != std::sregex_iterator(); ++m)
        named.insert((*m)[2]);
    ASSERT_FALSE(named.empty());
    for (const std::string& option : named)
        EXPECT_TRUE(table.count(option) || (option.back() != '=' && table.count(option + "=")))
            << option << " is in README.md but not in the table";
}
