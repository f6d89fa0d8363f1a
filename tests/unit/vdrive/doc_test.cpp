// vdrive/README.md's table of drive settings and drive_option's keys are the
// same set ("address" is read by the section itself).
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "vdrive/config.h"

namespace {

// The keys of the rows that follow "Drive settings:", up to the table's end;
// "`cap2` … `cap7`" stands for each key between the two.
std::set<std::string> documented_keys(const std::string& readme) {
    std::set<std::string> keys;
    const size_t at = readme.find("\nDrive settings:\n");
    if (at == std::string::npos) return keys;
    std::istringstream lines(readme.substr(at + 1));
    std::string line;
    std::getline(lines, line);
    const std::regex key("`([a-z0-9_]+)`");
    const std::regex range("`([a-z_]+)([0-9])` \xE2\x80\xA6 `\\1([0-9])`");
    while (std::getline(lines, line) && (line.empty() || line[0] == '|')) {
        if (line.empty()) continue;
        const std::string cell = line.substr(1, line.find('|', 1) - 1);
        std::smatch r;
        if (std::regex_search(cell, r, range)) {
            for (char c = r[2].str()[0]; c <= r[3].str()[0]; ++c) keys.insert(r[1].str() + c);
        }
        for (auto m = std::sregex_iterator(cell.begin(), cell.end(), key);
             m != std::sregex_iterator(); ++m)
            keys.insert((*m)[1]);
    }
    keys.erase("key");
    return keys;
}

}  // namespace

TEST(DriveKeys, TheReadmeDocumentsEachAndNoOther) {
    std::ifstream f(VDRIVE_README, std::ios::binary);
    std::ostringstream text;
    text << f.rdbuf();
    std::set<std::string> documented = documented_keys(text.str());
    ASSERT_EQ(documented.erase("address"), 1u) << "no drive settings table in " VDRIVE_README;
    std::set<std::string> taken;
    for (const std::string& k : vd::drive_keys()) {
        EXPECT_TRUE(taken.insert(k).second) << k << " is twice in the table";
        EXPECT_EQ(documented.count(k), 1u) << k << " is not in vdrive/README.md";
    }
    for (const std::string& k : documented)
        EXPECT_EQ(taken.count(k), 1u) << k << " is documented but drive_option doesn't take it";
}
