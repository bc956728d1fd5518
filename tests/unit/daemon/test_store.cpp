// olkd-sim's state file: created when missing; a file that is not ours, or is damaged,
// stops the start and is left byte for byte as it was. And the feature file.
#include "sim_fixture.h"

#include "olkd_sim_features.h"
#include "olkd_sim_status.h"

#include <sqlite3.h>

#include <cstring>
#include <filesystem>

using namespace sim_test;

namespace {

class state_file : public ::testing::Test {
  protected:
    std::string path() const { return dir_.path() + "/state.db"; }
    std::unique_ptr<olkd_sim::store> open(std::string &error)
    {
        return olkd_sim::store::open(path(), kPredefined, error);
    }
    // Opening must fail, name the file, and leave it unchanged.
    void expect_refused_untouched(const char *why)
    {
        const std::string before = read_file(path());
        std::string error;
        EXPECT_FALSE(open(error)) << why;
        EXPECT_NE(error.find(path()), std::string::npos) << error;
        EXPECT_NE(error.find("left as it is"), std::string::npos) << error;
        EXPECT_EQ(read_file(path()), before) << why;
    }
    void sql(const std::string &text)
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    temp_dir dir_;
};

TEST_F(state_file, a_missing_file_is_created_and_opens_again)
{
    std::string error;
    ASSERT_TRUE(open(error)) << error;
    const std::string made = read_file(path());
    ASSERT_GE(made.size(), 100u);
    EXPECT_EQ(made.compare(0, 16, std::string("SQLite format 3\0", 16)), 0);
    EXPECT_EQ(made.substr(68, 4), "OLKS") << "application id";
    EXPECT_TRUE(open(error)) << error;
    // Nothing of the making is left behind.
    for (const auto &entry : std::filesystem::directory_iterator(dir_.path()))
        EXPECT_EQ(entry.path().filename().string().find(".new"), std::string::npos);
}

TEST_F(state_file, files_that_are_not_ours_are_left_untouched)
{
    write_file(path(), "");
    expect_refused_untouched("an empty file");
    write_file(path(), "role r1\n" + std::string(200, 'x'));
    expect_refused_untouched("a text file");
    std::filesystem::remove(path());
    sql("CREATE TABLE t(x); INSERT INTO t VALUES(1);");
    expect_refused_untouched("a database of another program");
}

TEST_F(state_file, a_directory_at_the_path_is_refused)
{
    std::filesystem::create_directory(path());
    std::string error;
    EXPECT_FALSE(open(error));
    EXPECT_NE(error.find(path()), std::string::npos);
}

TEST_F(state_file, a_schema_of_another_version_is_left_untouched)
{
    {
        std::string error;
        ASSERT_TRUE(open(error)) << error;
    }
    sql("UPDATE olkd_sim_schema SET version = 2");
    expect_refused_untouched("schema version 2");
}

TEST_F(state_file, a_damaged_file_fails_the_integrity_check_and_is_left_untouched)
{
    {
        std::string error;
        auto db = open(error);
        ASSERT_TRUE(db) << error;
        olkd_sim::service svc(*db, olkd_sim::default_features(), [](const std::string &) {});
        olkd_sim::peer who;
        who.allowed = true;
        for (int i = 0; i < 300; ++i) {
            const bytes f =
                request(kOpcRoleName, perm_group(kOpRoleName, 0, "role-" + std::to_string(i)));
            ASSERT_EQ(svc.handle_frame(f.data(), f.size(), who).status, OLKD_SIM_OK);
        }
    }
    std::string content = read_file(path());
    ASSERT_GT(content.size(), 4u * 4096u);
    // Scribble over the third page, a page of the tables.
    for (size_t i = 2 * 4096; i < 3 * 4096; ++i)
        content[i] = static_cast<char>(0xA5 ^ (i & 0xFF));
    write_file(path(), content);
    expect_refused_untouched("a damaged page");
}

// ---- the feature file ---------------------------------------------------------------------

TEST_F(state_file, a_feature_file_lists_command_types_by_name_or_number)
{
    const std::string file = dir_.path() + "/features";
    const std::string full(32, 'f');
    write_file(file, "# features of the test\n\nshow vlan\nCONFIG aaa\n  7 radius  \nclear " +
                         full + "\n");
    olkd_sim::feature_list list;
    std::string error;
    ASSERT_TRUE(olkd_sim::load_features(file, list, error)) << error;
    const std::string data = olkd_sim::feature_answer(list, 0);
    ASSERT_EQ(data.size(), 4u * 36u);
    const std::pair<uint32_t, std::string> kExpected[] = {
        {4, "vlan"}, {2, "aaa"}, {7, "radius"}, {1, full}};
    for (size_t i = 0; i < 4; ++i) {
        uint32_t type;
        std::memcpy(&type, data.data() + 36 * i, 4);
        EXPECT_EQ(type, kExpected[i].first);
        const std::string field = data.substr(36 * i + 4, 32);
        EXPECT_EQ(field.substr(0, field.find('\0')), kExpected[i].second);
        EXPECT_EQ(field.find('\0'), kExpected[i].second.size() == 32 ? std::string::npos
                                                                     : kExpected[i].second.size());
    }
}

TEST_F(state_file, a_feature_file_with_a_bad_line_names_the_line)
{
    const std::string file = dir_.path() + "/features";
    const std::string kBad[] = {"nosuch vlan\n", "show\n", "show vlan extra\n", "9 vlan\n",
                                "show vlan\nconfig " + std::string(33, 'f') + "\n"};
    for (const std::string &content : kBad) {
        write_file(file, content);
        olkd_sim::feature_list list;
        std::string error;
        EXPECT_FALSE(olkd_sim::load_features(file, list, error)) << content;
        EXPECT_NE(error.find(file + ":"), std::string::npos) << error;
    }
    olkd_sim::feature_list list;
    std::string error;
    EXPECT_FALSE(olkd_sim::load_features(dir_.path() + "/missing", list, error));
}

} // namespace
