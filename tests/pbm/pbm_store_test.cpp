// pbm.db: its access layer, the schema, the entry writes, deletes and count, the two
// record lists and the pbm_param parameters.
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/alloc.h"
#include "nuv_pbm.h"
#include "tests/support/capture.h"
#include "tests/support/sql.h"
#include "tests/support/test_root.h"

namespace {

using nuvtest::Capture;
using nuvtest::count_of;

constexpr int32_t kNv = NUV_PBM_STORE_NV;
constexpr int32_t kSim = 2;

// N is deduced from the array, so a pointer does not compile here and the bound is the field's
// real size. The field is cleared in full and at most N - 1 bytes are copied, which leaves a
// terminating zero even when the text is cut.
template <size_t N>
void set(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// The optional texts are filled on purpose: a SIM write has to leave them out, and that shows only
// if there was something to leave out. The Id of 999 would show up in the lookups if a write ever
// used it.
PbmRecord record(int32_t store, int32_t index, const std::string& name) {
  PbmRecord r;
  std::memset(&r, 0, sizeof r);
  r.id = 999;  // never written
  r.mem_store = store;
  r.sim_index = index;
  r.type = 129;
  set(r.name, name);
  set(r.number, "+4912345");
  set(r.anr, "anr0");
  set(r.anr1, "anr1");
  set(r.anr2, "anr2");
  set(r.email, "a@b.example");
  set(r.sne, "second");
  set(r.groups, "family");
  return r;
}

int write(const PbmRecord& r) { return nuv_wms_pbm_db_write_data(&r); }

class PbmStoreTest : public nuvtest::RootTest {
 protected:
  // The tables are made anew under each test's own root, so Ids start at 1 and the tests can name
  // them outright. A failed assertion here keeps the test body from running.
  void SetUp() override { ASSERT_EQ(nuv_wms_pbm_db_create_all(), 0); }
  std::string db() const { return root_.pbm_db(); }
  // Cells are addressed by column position: 0 Id, 1 simIndex, 2 Mem_Store, 3 Name, 4 Number, 5
  // Type, 6 Anr, 9 Email, 11 Groups. A NULL cell has no value, which differs from an empty text.
  // The condition is pasted into the statement as it stands.
  std::vector<nuvtest::SqlRow> rows(const std::string& where = "1") {
    return nuvtest::sql_rows(db(), "SELECT * FROM pbm WHERE " + where + " ORDER BY Id");
  }
  // n rows of a store written directly, as another writer would.
  void seed(int32_t store, int n) {
    // One transaction around the inserts means one commit for the whole batch, which matters with
    // 600 rows. Indexes run from 0 to n - 1, and columns not named stay NULL.
    std::string sql = "BEGIN;";
    for (int i = 0; i < n; ++i) {
      sql += "INSERT INTO pbm (simIndex, Mem_Store, Name, Number, Type) VALUES (" +
             std::to_string(i) + ", " + std::to_string(store) + ", 'n" + std::to_string(i) +
             "', '" + std::to_string(i) + "', 129);";
    }
    nuvtest::sql_exec(db(), sql + "COMMIT;");
  }
  // The assertion leaves only this helper when it fails; the calling test is marked as failed but
  // goes on.
  void set_sim_cap(int32_t cap) { ASSERT_EQ(nuv_wms_pbm_db_set_cfg_param_integer("pbm_sim_cap", cap), 0); }
};

TEST_F(PbmStoreTest, AccessLayerLogsUnderItsOwnTag) {
  sqlite3* handle = nullptr;
  Capture err;
  ASSERT_EQ(nuv_pbm_db_open(&handle, db().c_str()), 0);  // no "end" line
  EXPECT_EQ(nuv_pbm_db_exec_sql(handle, "SELECT 1", nullptr, nullptr), 0);
  EXPECT_EQ(nuv_pbm_db_close(handle), 0);
  EXPECT_EQ(nuv_pbm_db_close(nullptr), 1);
  // The whole text is compared, so this also shows that neither close call logs a line, not even
  // the one that refuses a null handle.
  EXPECT_EQ(err.text(),
            "I:nuv_pbm_db_open: nuv_pbm:nuv_db_open \n"
            "I:nuv_pbm_db_exec_sql: nuv_pbm:enter nuv_pbm_db_exec_sql \n"
            "I:nuv_pbm_db_exec_sql: nuv_pbm:SELECT 1 \n"
            "I:nuv_pbm_db_exec_sql: nuv_pbm:exec sql success \n");

  Capture err2;
  // The two calls fail at different points. The misspelt statement reaches SQLite and gives its
  // general error 1, while the null statement is turned away as an invalid input. Each message is
  // therefore expected once.
  EXPECT_EQ(nuv_wms_pbm_db_open_exec_sql("SELEC nonsense", nullptr, nullptr), 1);
  EXPECT_EQ(nuv_wms_pbm_db_open_exec_sql(nullptr, nullptr, nullptr), 1);
  std::string log = err2.text();
  EXPECT_EQ(count_of(log, "I:nuv_pbm_db_exec_sql: nuv_pbm:exec sql failure rc= 1\n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_pbm:exec sql failure \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_pbm:invalide inputs \n"), 1);
}

TEST_F(PbmStoreTest, CreateAllIsIdempotentAndKeepsRows) {
  ASSERT_EQ(write(record(kNv, 1, "keep")), 0);
  Capture err;
  EXPECT_EQ(nuv_wms_pbm_db_create_all(), 0);
  EXPECT_EQ(count_of(err.text(), "I:nuv_pbm:create table success \n"), 1);
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(nuvtest::sql_int(db(), "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('pbm','pbm_param')"), 2);
}

TEST_F(PbmStoreTest, NvWriteUpdatesTheEntryInPlace) {
  PbmRecord first = record(kNv, 5, "first");
  Capture err;
  ASSERT_EQ(nuv_wms_pbm_db_write_data(&first), 0);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "I:nuv_pbm:write pbm nv data to database \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_pbm:find record mem_store=1 index=5 \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_pbm:find record id=-1 \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_pbm:write pbm to db success \n"), 1);
  // The Id is copied out before the second write, to prove afterwards that the row was updated and
  // not deleted and inserted again.
  const std::string id = *rows()[0][0];

  PbmRecord second = record(kNv, 5, "second");
  set(second.email, "new@b.example");
  set(second.groups, "");
  ASSERT_EQ(nuv_wms_pbm_db_write_data(&second), 0);
  auto all = rows();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(*all[0][0], id);
  EXPECT_EQ(all[0][3], "second");
  EXPECT_EQ(all[0][9], "new@b.example");
  // The cleared field is stored as an empty text; a NULL would have no value here and would fail
  // the comparison.
  EXPECT_EQ(all[0][11], "");
  EXPECT_EQ(nuv_wms_pbm_db_find_by_mem_store_and_index(kNv, 5), std::stoi(id));
}

// The record carries texts for Anr, Email and the rest, yet columns 6 to 11 have to be NULL after
// the insert. The later update must then leave what another writer put there, so a SIM write may
// not set those columns to NULL either.
TEST_F(PbmStoreTest, SimWriteCarriesOnlyNameNumberAndType) {
  PbmRecord sim = record(kSim, 3, "sim");
  ASSERT_EQ(nuv_wms_pbm_db_write_data(&sim), 0);
  auto all = rows();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0][1], "3");
  EXPECT_EQ(all[0][2], "2");
  EXPECT_EQ(all[0][3], "sim");
  EXPECT_EQ(all[0][5], "129");
  for (int col = 6; col <= 11; ++col) EXPECT_FALSE(all[0][col].has_value()) << col;

  // An update of a SIM entry never touches the other columns of its row.
  nuvtest::sql_exec(db(), "UPDATE pbm SET Email = 'by-another-writer', Anr = 'x'");
  sim.type = 145;
  set(sim.name, "renamed");
  ASSERT_EQ(nuv_wms_pbm_db_write_data(&sim), 0);
  all = rows();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0][3], "renamed");
  EXPECT_EQ(all[0][5], "145");
  EXPECT_EQ(all[0][6], "x");
  EXPECT_EQ(all[0][9], "by-another-writer");
  EXPECT_FALSE(all[0][10].has_value());
}

TEST_F(PbmStoreTest, FindDeleteAndCount) {
  EXPECT_EQ(nuv_wms_pbm_db_find_by_mem_store_and_index(kNv, 1), -1);
  // Two rows of one entry (another writer): the highest Id wins.
  nuvtest::sql_exec(db(), "INSERT INTO pbm (simIndex, Mem_Store) VALUES (1, 1), (1, 1), (1, 2)");
  // The three rows inserted get Ids 1, 2 and 3. Rows 1 and 2 describe the same entry, and the
  // lookup answers 2.
  EXPECT_EQ(nuv_wms_pbm_db_find_by_mem_store_and_index(kNv, 1), 2);
  EXPECT_EQ(nuv_wms_pbm_db_get_pbm_num(kNv), 2);
  EXPECT_EQ(nuv_wms_pbm_db_get_pbm_num(kSim), 1);

  Capture err;
  EXPECT_EQ(nuv_wms_pbm_db_delete_pbm_data(kNv, 42), 0);  // nothing there
  // Deleting works by store and index, not by the Id a lookup finds, so both duplicate rows go and
  // the count falls from 2 to 0.
  EXPECT_EQ(nuv_wms_pbm_db_delete_pbm_data(kNv, 1), 0);
  EXPECT_EQ(nuv_wms_pbm_db_get_pbm_num(kNv), 0);
  EXPECT_EQ(nuv_wms_pbm_db_delete_by_mem_store(kSim), 0);
  EXPECT_EQ(nuv_wms_pbm_db_get_pbm_num(kSim), 0);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "I:nuv_pbm:delete pbm data from database \n"), 2);
  EXPECT_EQ(count_of(log, "I:nuv_pbm:delete mem_store=2 pbm data from database \n"), 1);
  // Two deletes of single entries and one of a whole store make three. Deleting an entry that does
  // not exist counts as a success too.
  EXPECT_EQ(count_of(log, "I:nuv_pbm:delete pbm from db success \n"), 3);
  EXPECT_EQ(count_of(log, "I:nuv_pbm:get pbm num \n"), 2);
  EXPECT_EQ(count_of(log, "I:nuv_pbm:get pbm num=0 \n"), 2);

  // Ids are never reused.
  ASSERT_EQ(write(record(kNv, 1, "again")), 0);
  // Ids 1 to 3 were used and their rows are all gone. SQLite would give a plain rowid table Id 1
  // again at this point; the expected 4 pins down that the table remembers its highest Id.
  EXPECT_EQ(nuv_wms_pbm_db_find_by_mem_store_and_index(kNv, 1), 4);
}

TEST_F(PbmStoreTest, QuotesAndSqlInTextsComeBackVerbatim) {
  // Each text would end its literal and change the statement if it were pasted into SQL. The
  // "%s%n" further down would do harm if a text were ever used as a printf format.
  PbmRecord r = record(kNv, 7, "O'Brien\"); DROP TABLE pbm; --");
  set(r.number, "' OR '1'='1");
  set(r.email, "x@y'; DELETE FROM pbm_param;--");
  set(r.groups, "%s%n\\'");
  ASSERT_EQ(nuv_wms_pbm_db_write_data(&r), 0);
  ASSERT_EQ(nuv_wms_pbm_db_write_data(&r), 0);  // the update path binds them too
  std::vector<PbmRecord> out(NUV_PBM_NV_CAPACITY);
  ASSERT_EQ(nuv_wms_pbm_db_get_nv_pbm_data(out.data()), 1);
  EXPECT_STREQ(out[0].name, r.name);
  EXPECT_STREQ(out[0].number, r.number);
  EXPECT_STREQ(out[0].email, r.email);
  EXPECT_STREQ(out[0].groups, r.groups);
  EXPECT_EQ(nuvtest::sql_int(db(), "SELECT COUNT(*) FROM sqlite_master WHERE name='pbm'"), 1);
}

TEST_F(PbmStoreTest, NvListFillsAtMost500AndOnlyNvEntries) {
  seed(kSim, 3);
  seed(kNv, 600);
  // The extra record past the capacity serves as a guard. It is filled with 0x5a and must still
  // hold that pattern after 600 candidates were offered for 500 places.
  std::vector<PbmRecord> out(NUV_PBM_NV_CAPACITY + 1);
  std::memset(out.data(), 0x5a, out.size() * sizeof(PbmRecord));
  Capture err;
  EXPECT_EQ(nuv_wms_pbm_db_get_nv_pbm_data(out.data()), 500);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "I:nuv_pbm:nuv_wms_pbm_db_get_nv_pbm_data\n"), 1);
  // A single open for 500 records shows that the list is read over one connection and not entry by
  // entry.
  EXPECT_EQ(count_of(log, "I:nuv_db_open: nuv_sqllite:nuv_db_open end \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_pbm:get nv pbm=500 \n"), 1);
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(out[i].mem_store, kNv);
    ASSERT_EQ(out[i].sim_index, i);
    // The three SIM rows were written first and took Ids 1 to 3, so NV row i has Id 4 + i; the
    // last one returned, i = 499, has Id 503.
    ASSERT_EQ(out[i].id, 4 + i);  // row order
  }
  const unsigned char* past = reinterpret_cast<const unsigned char*>(&out[500]);
  for (size_t b = 0; b < sizeof(PbmRecord); ++b) ASSERT_EQ(past[b], 0x5a) << b;
}

TEST_F(PbmStoreTest, ListsCutLongTextsAndKeepFieldsOfNullColumns) {
  const std::string long_name(300, 'N');
  nuvtest::sql_exec(db(), "INSERT INTO pbm (simIndex, Mem_Store, Name, Number, Email, Groups) VALUES "
                          "(1, 1, '" + long_name + "', '" + std::string(100, '7') + "', NULL, '" +
                          std::string(80, 'g') + "'), (2, 2, '" + long_name + "', NULL, NULL, NULL)");
  std::vector<PbmRecord> nv(NUV_PBM_NV_CAPACITY);
  set(nv[0].email, "untouched");
  ASSERT_EQ(nuv_wms_pbm_db_get_nv_pbm_data(nv.data()), 1);
  // The expected lengths are the field widths less one for the terminating zero: 88 characters of
  // name, 42 of number and 42 of groups.
  EXPECT_EQ(std::string(nv[0].name), std::string(88, 'N'));
  EXPECT_EQ(std::string(nv[0].number), std::string(42, '7'));
  EXPECT_EQ(std::string(nv[0].groups), std::string(42, 'g'));
  // A NULL column is skipped, so whatever the caller had in the field remains. Callers that want
  // empty fields have to clear the array before the call.
  EXPECT_STREQ(nv[0].email, "untouched");
  EXPECT_EQ(nv[0].type, 0);  // NULL Type: the caller's zero stays

  // Without this parameter the SIM list would be empty. The cap of 10 exceeds the array of two
  // below, which holds only because the table has a single SIM row.
  set_sim_cap(10);
  PbmSimRecord sim[2];
  std::memset(sim, 0, sizeof sim);
  set(sim[0].number, "keep");
  ASSERT_EQ(nuv_wms_pbm_db_get_sim_pbm_data(sim), 1);
  EXPECT_EQ(std::string(sim[0].name), std::string(88, 'N'));
  EXPECT_STREQ(sim[0].number, "keep");
  EXPECT_EQ(sim[0].mem_store, kSim);

  // A caller's field without its terminating zero is stored up to its width less one.
  PbmRecord r = record(kNv, 9, "");
  // Filling the field to its last byte removes the terminator. The write must then stop at the
  // field's width and not run on into the next member, so 88 characters are stored.
  std::memset(r.name, 'x', sizeof r.name);
  std::memset(r.groups, 'y', sizeof r.groups);
  ASSERT_EQ(nuv_wms_pbm_db_write_data(&r), 0);
  auto stored = rows("simIndex = 9");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0][3], std::string(88, 'x'));
  EXPECT_EQ(stored[0][11], std::string(42, 'y'));
}

TEST_F(PbmStoreTest, SimListNeverWritesPastTheSimCapacity) {
  seed(kNv, 2);
  seed(kSim, 5);
  seed(3, 1);  // any store but the NV one is a SIM store
  // Five rows in store 2 and one in store 3 make six SIM rows, so a cap of 4 gives 4 and a cap of
  // 100 gives 6. The cap 65538 is 0x10002, whose low 16 bits are 2. The case without a parameter
  // has to stay first, because a cap once set remains in the database for the following cases.
  struct Case {
    bool set;
    int32_t cap;
    uint16_t expected;
  } cases[] = {{false, 0, 0}, {true, 0, 0}, {true, 4, 4}, {true, 6, 6}, {true, 100, 6},
               {true, 65536 + 2, 2}};  // the low 16 bits, as NUV_PBM_GetSimParam reports
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cap);
    if (c.set) set_sim_cap(c.cap);
    std::vector<PbmSimRecord> out(8);
    std::memset(out.data(), 0x5a, out.size() * sizeof(PbmSimRecord));
    Capture err;
    EXPECT_EQ(nuv_wms_pbm_db_get_sim_pbm_data(out.data()), c.expected);
    EXPECT_EQ(count_of(err.text(), "I:nuv_pbm:get sim pbm=" + std::to_string(c.expected) + " \n"), 1);
    for (size_t i = 0; i < out.size(); ++i) {
      if (i < c.expected) {
        EXPECT_NE(out[i].mem_store, kNv);
      } else {
        // Records beyond the returned count must keep their fill pattern, so an overrun is caught
        // even where the returned count is right.
        EXPECT_EQ(out[i].mem_store, 0x5a5a5a5a) << i;
      }
    }
  }
}

TEST_F(PbmStoreTest, ListFailuresNeverClaimRecords) {
  seed(kNv, 3);
  seed(kSim, 3);
  set_sim_cap(3);
  Capture err;
  EXPECT_EQ(nuv_wms_pbm_db_get_nv_pbm_data(nullptr), 0);
  EXPECT_EQ(nuv_wms_pbm_db_get_sim_pbm_data(nullptr), 0);
  EXPECT_EQ(count_of(err.text(), "I:nuv_pbm:input param invalid \n"), 2);

  // Every allocation failure answers 0, never 65535; otherwise the whole list.
  std::vector<PbmRecord> nv(NUV_PBM_NV_CAPACITY);
  std::vector<PbmSimRecord> sim(3);
  // Each pass makes one later allocation fail, counted across both list calls together. The loop
  // ends with the first k that is larger than the number of allocations made, so each allocation
  // has had its turn to fail without the total being written down here.
  for (unsigned long k = 1;; ++k) {
    nuv::testing::fail_allocation(k);
    uint16_t got_nv = nuv_wms_pbm_db_get_nv_pbm_data(nv.data());
    uint16_t got_sim = nuv_wms_pbm_db_get_sim_pbm_data(sim.data());
    bool reached = nuv::testing::allocation_count() >= k;
    // Injection is switched off before the checks, so that their own work is not hit by it.
    nuv::testing::fail_allocation(0);
    EXPECT_TRUE(got_nv == 0 || got_nv == 3) << k;
    EXPECT_TRUE(got_sim == 0 || got_sim == 3) << k;
    if (!reached) break;
  }
  nuv::testing::fail_allocation(1);
  Capture err2;
  EXPECT_EQ(nuv_wms_pbm_db_get_nv_pbm_data(nv.data()), 0);
  nuv::testing::fail_allocation(0);
  EXPECT_EQ(count_of(err2.text(), "I:nuv_pbm:malloc failed \n"), 1);

  // No database folder.
  ::setenv("NUVWMS_ROOT", (root_.dir() + "/missing").c_str(), 1);
  Capture err3;
  EXPECT_EQ(nuv_wms_pbm_db_get_nv_pbm_data(nv.data()), 0);
  EXPECT_EQ(nuv_wms_pbm_db_find_by_mem_store_and_index(kNv, 0), -1);
  EXPECT_EQ(nuv_wms_pbm_db_get_pbm_num(kNv), 0);
  EXPECT_EQ(write(record(kNv, 0, "x")), 1);
  EXPECT_EQ(nuv_wms_pbm_db_delete_by_mem_store(kNv), 1);
  std::string log = err3.text();
  // Only the list read opens through nuv_db_open, which logs its own failure; the other calls go
  // through the phonebook's own layer.
  EXPECT_EQ(count_of(log, "I:nuv_db_open: nuv_sqllite:open db failure \n"), 1);
  // The list, the lookup, the count and the delete make one failed open each, and the write makes
  // two, one for its lookup and one for its insert: 4 + 2 = 6.
  EXPECT_EQ(count_of(log, "I:nuv_pbm:open db failure \n"), 6);  // the write looks up first
  EXPECT_EQ(count_of(log, "I:nuv_pbm:write pbm to db failed \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_pbm:delete pbm from db failed \n"), 1);
}

TEST_F(PbmStoreTest, WritesFailWithoutTableOrRecord) {
  nuvtest::sql_exec(db(), "DROP TABLE pbm");
  PbmRecord r = record(kNv, 1, "x");
  // With the table gone the write still has to report 1; its failed lookup must not end as a
  // success. The count and the list can only answer 0, which callers cannot tell from an empty
  // store.
  EXPECT_EQ(nuv_wms_pbm_db_write_data(&r), 1);
  EXPECT_EQ(nuv_wms_pbm_db_write_data(nullptr), 1);
  EXPECT_EQ(nuv_wms_pbm_db_delete_pbm_data(kNv, 1), 1);
  EXPECT_EQ(nuv_wms_pbm_db_get_pbm_num(kNv), 0);
  std::vector<PbmRecord> nv(NUV_PBM_NV_CAPACITY);
  EXPECT_EQ(nuv_wms_pbm_db_get_nv_pbm_data(nv.data()), 0);
}

TEST_F(PbmStoreTest, ParametersLiveInPbmParam) {
  Capture err;
  EXPECT_EQ(nuv_wms_pbm_db_set_cfg_param_integer("pbm_sim_cap", 1), 0);
  // The second set has to replace the first. The row count checked below stays 1, where a plain
  // insert would leave two rows of the same name.
  EXPECT_EQ(nuv_wms_pbm_db_set_cfg_param_integer("pbm_sim_cap", 250), 0);
  int32_t v = -1;
  EXPECT_EQ(nuv_wms_pbm_db_get_cfg_param_integer("pbm_sim_cap", &v), 0);
  EXPECT_EQ(v, 250);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "I:nuv_pbm:set cfg param \n"), 2);
  EXPECT_EQ(count_of(log, "I:nuv_pbm:set cfg param success \n"), 2);
  EXPECT_EQ(count_of(log, "I:nuv_pbm:get cfg param success \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_pbm:execl sql=SELECT Param_Integer_Value FROM pbm_param WHERE Param_Name = ? \n"), 1);
  EXPECT_EQ(nuvtest::sql_int(db(), "SELECT COUNT(*) FROM pbm_param WHERE Param_Name='pbm_sim_cap'"), 1);

  int32_t missing = 77;
  // A name without a row is not an error: the call answers 0 and leaves the caller's variable
  // alone. Callers therefore put their default into it beforehand, as the 77 here and the text
  // below do.
  EXPECT_EQ(nuv_wms_pbm_db_get_cfg_param_integer("never", &missing), 0);
  EXPECT_EQ(missing, 77);
  char text[NUV_PARAM_TEXT_SIZE] = "default";
  EXPECT_EQ(nuv_wms_pbm_db_get_cfg_param_string("never", text), 0);
  EXPECT_STREQ(text, "default");
  const std::string v34(34, 'z');
  EXPECT_EQ(nuv_wms_pbm_db_set_cfg_param_string("msisdn_num", v34.c_str()), 0);
  EXPECT_EQ(nuv_wms_pbm_db_get_cfg_param_string("msisdn_num", text), 0);
  EXPECT_EQ(std::string(text), v34);
  EXPECT_EQ(nuv_wms_pbm_db_set_cfg_param_string("x", nullptr), 1);
  EXPECT_EQ(nuv_wms_pbm_db_get_cfg_param_integer("x", nullptr), 1);
}

}  // namespace
