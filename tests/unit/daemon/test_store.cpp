// olkd-sim's state file: created when missing; a file that is not ours, or is damaged,
// stops the start and is left byte for byte as it was. And the feature file.
#include "sim_fixture.h"

#include "olkd_sim_features.h"
#include "olkd_sim_status.h"

#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace sim_test;

namespace {

// Gives each test a temporary directory of its own with one state path in it. The tests put a file
// there, through the store itself or through plain SQLite, then open it with the store and judge
// the result by the error text and by the content before and after. No store may still hold the
// file when its bytes are read or changed from outside, so several tests close theirs first, by a
// block's end or a reset.
class state_file : public ::testing::Test {
  protected:
    std::string path() const { return dir_.path() + "/state.db"; }
    // The caller owns the store. Where the result is only tested, as in EXPECT_TRUE(open(error)),
    // the store is destroyed at the end of that statement and the file is closed again.
    std::unique_ptr<olkd_sim::store> open(std::string &error)
    {
        return olkd_sim::store::open(path(), kPredefined, error);
    }
    // Opening must fail, name the file, and leave it unchanged.
    void expect_refused_untouched(const char *why)
    {
        // Read before the open, so that anything the refused open writes into the file shows as a
        // difference below.
        const std::string before = read_file(path());
        std::string error;
        EXPECT_FALSE(open(error)) << why;
        EXPECT_NE(error.find(path()), std::string::npos) << error;
        EXPECT_NE(error.find("left as it is"), std::string::npos) << error;
        EXPECT_EQ(read_file(path()), before) << why;
    }
    // Changes the file behind the store's back, and creates it when missing, as sqlite3_open does.
    void sql(const std::string &text)
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        // If the file is in WAL mode, closing the last connection also moves the log into the main
        // file, which is what the byte comparison reads.
        sqlite3_close(db);
    }
    temp_dir dir_;
};

TEST_F(state_file, a_missing_file_is_created_and_opens_again)
{
    std::string error;
    ASSERT_TRUE(open(error)) << error;
    const std::string made = read_file(path());
    // An SQLite header is 100 bytes long. Checked first because substr(68, 4) throws on a string
    // shorter than 68 bytes.
    ASSERT_GE(made.size(), 100u);
    // The length 16 is given because the zero byte that ends the magic belongs to it; a string
    // built from the literal alone would stop at 15.
    EXPECT_EQ(made.compare(0, 16, std::string("SQLite format 3\0", 16)), 0);
    // SQLite keeps the application id at offset 68, high byte first: 1330400083 is 0x4F4C4B53, the
    // letters O, L, K, S.
    EXPECT_EQ(made.substr(68, 4), "OLKS") << "application id";
    // The store of the first open is already gone, so this one finds an existing file and takes
    // the other path, where the file is checked instead of made.
    EXPECT_TRUE(open(error)) << error;
    // Nothing of the making is left behind.
    for (const auto &entry : std::filesystem::directory_iterator(dir_.path()))
        EXPECT_EQ(entry.path().filename().string().find(".new"), std::string::npos);
}

TEST_F(state_file, files_that_are_not_ours_are_left_untouched)
{
    // SQLite alone would take an empty file for a new database. The store must tell it from a
    // missing one and not fill it.
    write_file(path(), "");
    expect_refused_untouched("an empty file");
    // With 208 bytes the text is longer than an SQLite header, so its content and not its
    // shortness is what gives it away.
    write_file(path(), "role r1\n" + std::string(200, 'x'));
    expect_refused_untouched("a text file");
    // The text file has to go first, or SQLite would try to open it as a database and the
    // statements would fail.
    std::filesystem::remove(path());
    // A valid database, but with the default application id 0 and no olkd-sim tables.
    sql("CREATE TABLE t(x); INSERT INTO t VALUES(1);");
    expect_refused_untouched("a database of another program");
}

TEST_F(state_file, a_directory_at_the_path_is_refused)
{
    // A directory has no bytes to compare, so this test checks the refusal and the path in the
    // message itself, without the helper.
    std::filesystem::create_directory(path());
    std::string error;
    EXPECT_FALSE(open(error));
    EXPECT_NE(error.find(path()), std::string::npos);
}

// A state file whose directory, or a directory or link on the way to it, another user
// could change is refused, naming what they could change; nothing is made there. The
// rule of the socket's way: directories others may write only when sticky.
TEST_F(state_file, a_state_file_on_a_way_others_may_change_is_refused_and_nothing_is_made)
{
    const std::string base = dir_.path();
    // The mode is set by chmod because mkdir's is cut by the umask: under 022, a wanted 0777 would
    // become 0755 and the case would test nothing.
    const auto dir = [&](const std::string &name, mode_t mode) {
        ASSERT_EQ(::mkdir((base + "/" + name).c_str(), 0700), 0) << name;
        ASSERT_EQ(::chmod((base + "/" + name).c_str(), mode), 0) << name;
    };
    // A relative target is resolved from the directory that holds the link, so "open" here means
    // the base's own "open".
    const auto link = [&](const std::string &target, const std::string &name) {
        ASSERT_EQ(::symlink(target.c_str(), (base + "/" + name).c_str()), 0) << name;
    };
    dir("open", 0777);
    dir("shared", 0770);
    dir("pub", 0777);
    dir("pub/own", 0700);
    dir("sticky", 01777);
    dir("private", 0700);
    dir("readable", 0755);
    link("open", "to-open");
    // This link dangles: open/real.db does not exist, and must not after the refusal either.
    link("open/real.db", "into-open.db");
    link("private/real.db", "into-private.db");
    std::string failed;
    // Makes the file that into-private.db points to, so that case opens an existing state file
    // through a link.
    ASSERT_TRUE(olkd_sim::store::open(base + "/private/real.db", kPredefined, failed)) << failed;
    // The way is judged after links are followed, and in full: to-open/state.db is refused for
    // "open", the directory behind the link, and pub/own/state.db for "pub", although "own" itself
    // is 0700, since whoever writes "pub" can swap "own" for another directory.
    const struct {
        const char *state;  // under the base
        const char *named;  // what the refusal names, under the base; null when it opens
        const char *mode;
    } kCases[] = {
        {"open/state.db", "open", "0777"},
        {"shared/state.db", "shared", "0770"},
        {"pub/own/state.db", "pub", "0777"},
        {"to-open/state.db", "open", "0777"},
        {"into-open.db", "open", "0777"},
        {"sticky/state.db", nullptr, nullptr},
        {"readable/state.db", nullptr, nullptr},
        {"into-private.db", nullptr, nullptr},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.state);
        const std::string state = base + "/" + c.state;
        std::string error;
        const auto db = olkd_sim::store::open(state, kPredefined, error);
        if (c.named == nullptr) {
            EXPECT_TRUE(db) << error;
            continue;
        }
        EXPECT_FALSE(db);
        // The whole text is compared, so a change of wording in the store must be made here too.
        EXPECT_EQ(error, base + "/" + c.named + " can be written by other users (mode " + c.mode +
                             ", not sticky): they could replace the state file or its journal "
                             "behind olkd-sim's back. Put the state file in a directory that "
                             "only its owner writes");
    }
    // "pub" is not in this list because it rightly holds "own". "open" covers three cases, among
    // them the file the dangling link would have made.
    for (const char *refused : {"open", "shared", "pub/own"})
        EXPECT_TRUE(std::filesystem::is_empty(base + "/" + refused)) << refused;
}

TEST_F(state_file, a_schema_of_another_version_is_left_untouched)
{
    {
        std::string error;
        ASSERT_TRUE(open(error)) << error;
    }
    // A version after this program's.
    const auto later = olkd_sim::schema_version(olkd_sim::program_schema_steps()) + 1;
    sql("UPDATE olkd_sim_schema SET version = " + std::to_string(later));
    expect_refused_untouched("a later schema version");
}

TEST_F(state_file, a_damaged_file_fails_the_integrity_check_and_is_left_untouched)
{
    {
        std::string error;
        auto db = open(error);
        ASSERT_TRUE(db) << error;
        // Declared after the store it refers to, so it is destroyed before it.
        olkd_sim::service svc(*db, olkd_sim::default_features(), [](const std::string &) {});
        const olkd_sim::peer who;
        // Enough roles to grow the file past four pages; with fewer, the page scribbled over below
        // might not exist.
        for (int i = 0; i < 300; ++i) {
            const bytes f =
                request(kOpcRoleName, perm_group(kOpRoleName, 0, "role-" + std::to_string(i)));
            ASSERT_EQ(svc.handle_frame(f.data(), f.size(), who).status, OLKD_SIM_OK);
        }
    }
    std::string content = read_file(path());
    // More than 16384 bytes, so the third page, bytes 8192 to 12287, lies wholly inside the file,
    // taking pages of 4096 bytes.
    ASSERT_GT(content.size(), 4u * 4096u);
    // Scribble over the third page, a page of the tables.
    for (size_t i = 2 * 4096; i < 3 * 4096; ++i)
        content[i] = static_cast<char>(0xA5 ^ (i & 0xFF));
    write_file(path(), content);
    expect_refused_untouched("a damaged page");
}

// A state file of schema version 1 as olkd-sim has always written it: its tables, with
// rows of both layers: running rows, pending rows that override them, pending rows of
// their own and tombstones, also over a role's rule and a group's member.
constexpr const char kVersion1File[] = R"sql(
PRAGMA application_id = 1330400083;
PRAGMA journal_mode = WAL;
CREATE TABLE olkd_sim_schema(version INTEGER NOT NULL);
INSERT INTO olkd_sim_schema VALUES(1);
CREATE TABLE setting(key TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
INSERT INTO setting VALUES('distribution', 1);
CREATE TABLE role(
  layer INTEGER NOT NULL, name TEXT NOT NULL, gone INTEGER NOT NULL DEFAULT 0,
  predefined INTEGER NOT NULL DEFAULT 0, descr TEXT NOT NULL DEFAULT '',
  restrict_vsan INTEGER NOT NULL DEFAULT 0, restrict_vlan INTEGER NOT NULL DEFAULT 0,
  restrict_intf INTEGER NOT NULL DEFAULT 0, restrict_vrf INTEGER NOT NULL DEFAULT 0,
  vsans BLOB, vlans BLOB, intf_size INTEGER, intf_mask INTEGER, intf_ranges BLOB, vrf TEXT,
  UNIQUE(layer, name));
CREATE TABLE rule(
  layer INTEGER NOT NULL, role TEXT NOT NULL, id INTEGER NOT NULL,
  gone INTEGER NOT NULL DEFAULT 0, perms INTEGER NOT NULL DEFAULT 0,
  access_type INTEGER NOT NULL DEFAULT 0, access_scope INTEGER NOT NULL DEFAULT 0,
  entity TEXT NOT NULL DEFAULT '',
  PRIMARY KEY(layer, role, id)) WITHOUT ROWID;
CREATE TABLE comp_group(
  layer INTEGER NOT NULL, name TEXT NOT NULL, gone INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(layer, name)) WITHOUT ROWID;
CREATE TABLE comp_member(
  layer INTEGER NOT NULL, grp TEXT NOT NULL, comp TEXT NOT NULL,
  gone INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(layer, grp, comp)) WITHOUT ROWID;
INSERT INTO role(layer, name, predefined) VALUES
  (0, 'auditor', 1), (0, 'platform-admin', 1), (0, 'platform-operator', 1);
INSERT INTO role(layer, name, descr, restrict_vlan, vlans, intf_size, intf_mask, intf_ranges, vrf)
  VALUES(0, 'kept', 'as it was', 1, zeroblob(512), 64, -1, ?1, 'red');
UPDATE role SET vlans = X'0E' || substr(vlans, 2) WHERE name = 'kept';
INSERT INTO role(layer, name, descr) VALUES(0, 'changed', 'old'), (1, 'changed', 'new');
INSERT INTO role(layer, name) VALUES(0, 'gone');
INSERT INTO role(layer, name, gone) VALUES(1, 'gone', 1);
INSERT INTO role(layer, name, restrict_vsan) VALUES(1, 'new', 1);
INSERT INTO rule VALUES(0, 'kept', 2, 0, 2, 3, 4, 'show running-config'),
  (0, 'kept', 3, 0, 1, 1, 5, ''), (1, 'kept', 3, 1, 0, 0, 0, ''),
  (0, 'gone', 1, 0, 1, 1, 5, ''), (1, 'gone', 1, 1, 0, 0, 0, ''),
  (1, 'new', 9, 0, 1, 4, 12, 'aaa');
INSERT INTO comp_group VALUES(0, 'g1', 0), (1, 'g2', 0);
INSERT INTO comp_member VALUES(0, 'g1', 'c1', 0), (0, 'g1', 'c2', 0), (1, 'g1', 'c2', 1),
  (1, 'g2', 'c3', 0);
)sql";

// What the queries read from the file, row by row.
std::string query_rows(const std::string &path, std::initializer_list<const char *> queries)
{
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::string out;
    for (const char *query : queries) {
        sqlite3_stmt *st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, query, -1, &st, nullptr), SQLITE_OK) << query;
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const auto *p = static_cast<const char *>(sqlite3_column_blob(st, c));
                out += std::string(p ? p : "NULL", p ? sqlite3_column_bytes(st, c) : 4) + "|";
            }
            out += "\n";
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// Every row of the tables of schema version 1, in their columns.
std::string rows_of(const std::string &path)
{
    return query_rows(
        path, {"SELECT * FROM setting",
               "SELECT layer, name, gone, predefined, descr, restrict_vsan, restrict_vlan, "
               "restrict_intf, restrict_vrf, vsans, vlans, intf_size, intf_mask, intf_ranges, vrf "
               "FROM role ORDER BY layer, name",
               "SELECT * FROM rule", "SELECT * FROM comp_group", "SELECT * FROM comp_member"});
}

// The schema a file holds, and every row of it.
std::string schema_and_rows(const std::string &path)
{
    return query_rows(path, {"SELECT type, name, sql FROM sqlite_schema ORDER BY name"}) +
           rows_of(path);
}

// One value of a query, as text.
std::string value_of(const std::string &path, const char *query)
{
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    std::string out = "none";
    if (sqlite3_prepare_v2(db, query, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        out = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// The configuration read's answer, from a handler over `db`.
std::string read_back(olkd_sim::store &db, uint32_t operation, uint32_t pending)
{
    // A new service for each read has kept no list from an earlier one, so the answer has to come
    // from the store.
    olkd_sim::service svc(db, olkd_sim::default_features(), [](const std::string &) {});
    const bytes f = request(kOpcConfigGet, config_get(operation, pending));
    const olkd_sim::answer a = svc.handle_frame(f.data(), f.size(), {1000, 4242});
    EXPECT_EQ(a.status, OLKD_SIM_OK);
    return a.data;
}

class version_1_file : public state_file {
  protected:
    // kVersion1File at the state file's path, written by SQLite alone.
    void write_version_1_file()
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
        // Two interface ranges, 1-4 and 9-9, as their memory image.
        const uint32_t ranges[] = {1, 4, 9, 9};
        const char *rest = kVersion1File;
        while (*rest != '\0') {
            sqlite3_stmt *st = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(db, rest, -1, &st, &rest), SQLITE_OK)
                << sqlite3_errmsg(db);
            if (st == nullptr)
                continue;
            sqlite3_bind_blob(st, 1, ranges, sizeof ranges, SQLITE_STATIC);
            EXPECT_NE(sqlite3_step(st), SQLITE_ERROR) << sqlite3_errmsg(db);
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
    }

    // The configuration of kVersion1File, as every read of it answers.
    static void expect_version_1_reads(olkd_sim::store &db)
    {
        auto read = [&](uint32_t operation, uint32_t pending) {
            return read_back(db, operation, pending);
        };
        const std::string auditor = "role auditor predefined\n" + restrictions_off("auditor");
        const std::string platform =
            "role platform-admin predefined\n" + restrictions_off("platform-admin") +
            "role platform-operator predefined\n" + restrictions_off("platform-operator");
        const std::string kept = "role kept user\ndescr kept as%20it%20was\n"
                                 "restrict kept vsan off\nrestrict kept vlan on\n"
                                 "restrict kept intf off\nrestrict kept vrf off\n"
                                 "vlans kept 1-3\nintf kept 64 -1 1-4,9-9\nvrf kept red\n"
                                 "rule kept 2 deny 3 4 show%20running-config\n";
        EXPECT_EQ(read(kOpRoleListGet, 0),
                  "distribution on pending yes\n" + auditor + "role changed user\n" +
                      "descr changed old\n" + restrictions_off("changed") + "role gone user\n" +
                      restrictions_off("gone") + "rule gone 1 permit 1 5 %\n" + kept +
                      "rule kept 3 permit 1 5 %\n" + platform);
        EXPECT_EQ(read(kOpRoleListGet, 1),
                  "distribution on pending yes\n" + auditor + "role changed user\n" +
                      "descr changed new\n" + restrictions_off("changed") + kept +
                      "role new user\nrestrict new vsan on\nrestrict new vlan off\n"
                      "restrict new intf off\nrestrict new vrf off\nrule new 9 permit 4 12 aaa\n" +
                      platform);
        EXPECT_EQ(read(kOpCompGroupListGet, 0), "group g1\nmember g1 c1\nmember g1 c2\n");
        EXPECT_EQ(read(kOpCompGroupListGet, 1),
                  "group g1\nmember g1 c1\ngroup g2\nmember g2 c3\n");
    }
};

TEST_F(version_1_file, a_state_file_of_schema_version_1_opens_and_reads_as_it_was_written)
{
    write_version_1_file();
    const std::string before = rows_of(path());
    std::string error;
    auto db = open(error);
    ASSERT_TRUE(db) << error;
    expect_version_1_reads(*db);
    db.reset();
    EXPECT_EQ(rows_of(path()), before) << "opening and reading changed a row";
    // Brought up to version 3: its pending change is held by nobody, and it has applied
    // nothing of a fabric.
    EXPECT_EQ(value_of(path(), "SELECT version FROM olkd_sim_schema"), "3");
    EXPECT_EQ(value_of(path(), "SELECT count(*) FROM pending_holder"), "0");
    EXPECT_EQ(value_of(path(), "SELECT group_concat(key || '=' || value, ' ') FROM fabric_state"),
              "applied_revision=0 lease=0");
}

// The program's steps and one more, of this test alone: a column and a table added.
std::vector<olkd_sim::schema_step> steps_and(const char *sql)
{
    const auto own = olkd_sim::program_schema_steps();
    std::vector<olkd_sim::schema_step> steps(own.begin(), own.end());
    steps.push_back({sql});
    return steps;
}

TEST_F(version_1_file, a_file_of_an_earlier_schema_version_is_brought_up_to_date_and_keeps_every_row)
{
    const auto steps = steps_and("ALTER TABLE role ADD COLUMN note TEXT NOT NULL DEFAULT '';"
                                 "CREATE TABLE note(text TEXT PRIMARY KEY) WITHOUT ROWID");
    const std::string last = std::to_string(steps.size() + 1);
    write_version_1_file();
    const std::string rows = rows_of(path());
    {
        std::string error;
        auto db = olkd_sim::store::open(path(), kPredefined, error, steps);
        ASSERT_TRUE(db) << error;
        expect_version_1_reads(*db);
    }
    EXPECT_EQ(rows_of(path()), rows);
    EXPECT_EQ(value_of(path(), "SELECT version FROM olkd_sim_schema"), last);
    EXPECT_EQ(value_of(path(), "SELECT count(*) || ' ' || sum(note = '') FROM role"), "9 9");
    EXPECT_EQ(value_of(path(), "SELECT count(*) FROM note"), "0");
    // Once brought up to date, the file opens as it is.
    const std::string migrated = schema_and_rows(path());
    {
        std::string error;
        EXPECT_TRUE(olkd_sim::store::open(path(), kPredefined, error, steps)) << error;
    }
    EXPECT_EQ(schema_and_rows(path()), migrated);
    // This program knows no such version.
    expect_refused_untouched("a file of a later version");
    std::string error;
    EXPECT_FALSE(open(error));
    EXPECT_EQ(error, path() + " holds schema version " + last +
                         ", newer than this olkd-sim knows (it reads versions 1 to " +
                         std::to_string(steps.size()) + "); it was left as it is");
}

// A step that fails leaves the file at the version before it, and the start is refused.
TEST_F(version_1_file, a_step_that_fails_leaves_the_file_at_its_version)
{
    const auto steps = steps_and("CREATE TABLE note(text TEXT); CREATE TABLE role(x)");
    write_version_1_file();
    {
        // The program's own steps first: the file holds the version before the step.
        std::string error;
        ASSERT_TRUE(open(error)) << error;
    }
    const std::string before = schema_and_rows(path());
    std::string error;
    EXPECT_FALSE(olkd_sim::store::open(path(), kPredefined, error, steps));
    EXPECT_NE(error.find(path() + " could not be brought up to schema version " +
                         std::to_string(steps.size() + 1) + ": the step from schema version " +
                         std::to_string(steps.size()) + " to " + std::to_string(steps.size() + 1) +
                         " failed"),
              std::string::npos)
        << error;
    EXPECT_EQ(schema_and_rows(path()), before);
}

// The pending change entry by entry: the roles and groups it sets or removes.
TEST_F(state_file, the_pending_change_is_listed_entry_by_entry)
{
    std::string error;
    auto db = open(error);
    ASSERT_TRUE(db) << error;
    using olkd_sim::view;
    const auto role = [&](view v, const std::string &name) {
        olkd_sim::role_row row;
        row.name = name;
        db->put_role(v, row);
    };
    {
        olkd_sim::store::transaction t(*db);
        for (const char *name : {"a", "b", "c"})
            role(view::running, name);
        db->put_rule(view::running, "a", {1, 1, 1, 5, ""});
        db->put_group(view::running, "g1");
        db->put_member(view::running, "g1", "m1");
        db->put_group(view::running, "g2");
        db->put_rule(view::pending, "a", {2, 1, 1, 5, ""});
        db->erase_role(view::pending, "b");
        role(view::pending, "d");
        db->put_member(view::pending, "g1", "m2");
        db->erase_group(view::pending, "g2");
        t.commit();
    }
    using olkd_sim::list_kind;
    EXPECT_EQ(db->pending_entries(), (std::vector<olkd_sim::pending_entry>{
                                         {list_kind::roles, "a", false},
                                         {list_kind::roles, "b", true},
                                         {list_kind::roles, "d", false},
                                         {list_kind::groups, "g1", false},
                                         {list_kind::groups, "g2", true},
                                     }));
    {
        olkd_sim::store::transaction t(*db);
        db->commit_pending();
        t.commit();
    }
    EXPECT_TRUE(db->pending_entries().empty());
}

// ---- the feature file ---------------------------------------------------------------------

TEST_F(state_file, a_feature_file_lists_command_types_by_name_or_number)
{
    const std::string file = dir_.path() + "/features";
    // A name of 32 characters fills its field in the answer exactly, the longest that is accepted.
    const std::string full(32, 'f');
    // Also covers what the parser must pass over or fold: a comment, an empty line, capitals in
    // the command word and spaces around an entry.
    write_file(file, "# features of the test\n\nshow vlan\nCONFIG aaa\n  7 radius  \nclear " +
                         full + "\n");
    olkd_sim::feature_list list;
    std::string error;
    ASSERT_TRUE(olkd_sim::load_features(file, list, error)) << error;
    const std::string data = olkd_sim::feature_answer(list, 0);
    // Each record has 36 bytes, a 4-byte type and a 32-byte name, so record 2 starts at 72 and its
    // name at 76.
    ASSERT_EQ(data.size(), 4u * 36u);
    // In the order of the file: show is 4, config is 2, a number stands for itself, clear is 1.
    const std::pair<uint32_t, std::string> kExpected[] = {
        {4, "vlan"}, {2, "aaa"}, {7, "radius"}, {1, full}};
    for (size_t i = 0; i < 4; ++i) {
        uint32_t type;
        // Copied rather than read through a cast pointer, as the characters of a string need not
        // be aligned for a uint32_t.
        std::memcpy(&type, data.data() + 36 * i, 4);
        EXPECT_EQ(type, kExpected[i].first);
        const std::string field = data.substr(36 * i + 4, 32);
        EXPECT_EQ(field.substr(0, field.find('\0')), kExpected[i].second);
        // A shorter name is followed at once by a zero byte, "vlan" at index 4; the full one has
        // none, so a reader must stop at 32.
        EXPECT_EQ(field.find('\0'), kExpected[i].second.size() == 32 ? std::string::npos
                                                                     : kExpected[i].second.size());
    }
}

TEST_F(state_file, a_feature_file_with_a_bad_line_names_the_line)
{
    const std::string file = dir_.path() + "/features";
    // In turn: an unknown command word, no feature, a word too many, a number out of range, and a
    // name one character too long. The last has a good line before the bad one, so one valid entry
    // does not save the file.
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
    // A missing file is a failure too and not an empty list.
    EXPECT_FALSE(olkd_sim::load_features(dir_.path() + "/missing", list, error));
}

} // namespace
