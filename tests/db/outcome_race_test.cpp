// Outcomes read while another process writes them: the parameter sets of sms.db and
// pbm.db and the USSD reset are never seen half done, the state readers wait for a file
// that another process holds locked instead of reading "no value", and a phonebook write
// under a short lock stores its one entry.
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "nuv_pbm.h"
#include "nuv_sms.h"
#include "nuv_ussd.h"
#include "nuv_wms_db.h"
#include "tests/support/capture.h"
#include "tests/support/sql.h"
#include "tests/support/test_root.h"

namespace {

using nuvtest::Capture;

// A child process that repeats `write` until the parent stops it; runs() counts the
// writes it has finished.
class RepeatingWriter {
 public:
  explicit RepeatingWriter(void (*write)()) {
    void* shared = ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
      ADD_FAILURE() << "mmap";
      return;
    }
    runs_ = new (shared) std::atomic<long>(0);
    int stop[2];
    if (::pipe(stop) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(stop[1]);
      pollfd p{stop[0], POLLIN, 0};
      while (::poll(&p, 1, 0) == 0) {
        write();
        runs_->fetch_add(1);
        ::usleep(2000);  // a service storing outcomes now and then, not in a tight loop
      }
      ::_exit(0);
    }
    ::close(stop[0]);
    stop_ = stop[1];
  }
  ~RepeatingWriter() {
    if (stop_ >= 0) ::close(stop_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    if (runs_ != nullptr) ::munmap(runs_, sizeof *runs_);
  }
  RepeatingWriter(const RepeatingWriter&) = delete;
  RepeatingWriter& operator=(const RepeatingWriter&) = delete;
  long runs() const { return runs_ != nullptr ? runs_->load() : 0; }

 private:
  std::atomic<long>* runs_ = nullptr;
  pid_t pid_ = -1;
  int stop_ = -1;
};

class OutcomeRaceTest : public nuvtest::RootTest {
 protected:
  void SetUp() override {
    Capture quiet;
    ASSERT_EQ(nuv_wms_db_create_all(), 0);
    ASSERT_EQ(nuv_wms_pbm_db_create_all(), 0);
    ASSERT_EQ(nuv_ussd_db_create_all(), 0);
  }
};

// One outcome and the writer that keeps storing it: whatever moment the reader comes, it
// must find the value, never "nothing".
struct Race {
  const char* name;
  void (*setup)();
  void (*write)();
  bool (*read_ok)();  // one read: whether it found the value
};

int32_t g_ussd_first_id = 0;

const Race kRaces[] = {
    {"send state while the flag is set to 1 again and again",
     [] { nuv_wms_db_set_cfg_param_integer("sms_send_flag", 1); },
     [] { nuv_wms_db_set_cfg_param_integer("sms_send_flag", 1); },
     [] {
       uint8_t ok = 0, failed = 0;
       return NUV_SMS_GetSendSmsState(&ok, &failed) == 1;
     }},
    {"phonebook write state while the flag is set to 1 again and again",
     [] { nuv_wms_pbm_db_set_cfg_param_integer("pbm_write_flag", 1); },
     [] { nuv_wms_pbm_db_set_cfg_param_integer("pbm_write_flag", 1); },
     [] { return NUV_PBM_GetWriteRecordState() == 1; }},
    {"USSD content while the row is reset again and again",
     [] {
       nuv_ussd_db_init_data();
       UssdRecord r;
       std::memset(&r, 0, sizeof r);
       NUV_USSD_GetUssdContent_For_Vorn(&g_ussd_first_id, &r);
     },
     [] { nuv_ussd_db_init_data(); },
     [] {
       int32_t id = -1;
       UssdRecord r;
       std::memset(&r, 0, sizeof r);
       return NUV_USSD_GetUssdContent_For_Vorn(&id, &r) == 1 && id >= g_ussd_first_id;
     }},
};

TEST_F(OutcomeRaceTest, AReaderNeverFindsASetHalfDone) {
  constexpr long kWrites = 30;   // sets or resets done while the reader reads
  constexpr long kReads = 100;   // at least this many reads
  constexpr long kMaxReads = 20000;
  for (const Race& race : kRaces) {
    SCOPED_TRACE(race.name);
    Capture quiet;
    race.setup();
    long reads = 0, missed = 0;
    {
      RepeatingWriter writer(race.write);
      while ((writer.runs() < kWrites || reads < kReads) && reads < kMaxReads) {
        if (!race.read_ok()) ++missed;
        ++reads;
        ::usleep(1000);  // a client polling every millisecond
      }
      EXPECT_GE(writer.runs(), kWrites) << "the writer did not get through";
    }
    EXPECT_EQ(missed, 0) << "of " << reads << " reads";
  }
}

// Another process holds the file locked for a while: every state reader waits for it and
// hands out what is stored, once, instead of reading the locked file as "no value".
TEST_F(OutcomeRaceTest, StateReadersWaitForALockedFile) {
  Capture quiet;
  nuv_wms_db_set_cfg_param_integer("sms_send_flag", 2);
  nuv_wms_db_set_cfg_param_integer("success_num_flag", 2);
  nuv_wms_db_set_cfg_param_integer("failure_num_flag", 1);
  nuv_wms_db_set_cfg_param_integer("sms_save_flag", 3);
  nuv_wms_db_set_cfg_param_integer("sms_delete_flag", 2);
  nuv_wms_db_set_cfg_param_integer("sms_set_param_flag", 3);
  nuv_wms_db_set_cfg_param_string("new_msg_flag", "TRUE");
  nuv_wms_db_set_cfg_param_string("status_report_flag", "TRUE");
  nuv_wms_pbm_db_set_cfg_param_integer("pbm_write_flag", 2);
  nuv_wms_pbm_db_set_cfg_param_integer("pbm_delete_flag", 3);
  nuv_ussd_db_init_data();
  const long long ussd_id = nuvtest::sql_int(root_.ussd_db(), "SELECT MAX(Id) FROM ussd");

  struct Reader {
    const char* name;
    std::function<std::string()> read;
    std::string want;
  };
  const std::vector<Reader> sms_readers = {
      {"send", [] {
         uint8_t ok = 0, failed = 0;
         int32_t s = NUV_SMS_GetSendSmsState(&ok, &failed);
         return std::to_string(s) + " " + std::to_string(ok) + "/" + std::to_string(failed);
       }, "2 2/1"},
      {"save", [] {
         uint8_t ok = 0, failed = 0;
         return std::to_string(NUV_SMS_GetSaveSmsState(&ok, &failed));
       }, "3"},
      {"delete", [] { return std::to_string(NUV_SMS_GetDeleteSmsState()); }, "2"},
      {"settings", [] { return std::to_string(NUV_SMS_GetCfgParaState()); }, "3"},
      {"new message", [] { return std::to_string(NUV_SMS_GetNewMsgFlag()); }, "1"},
      {"status report", [] { return std::to_string(NUV_SMS_GetStatusReportFlag()); }, "1"},
  };
  const std::vector<Reader> pbm_readers = {
      {"pbm write", [] { return std::to_string(NUV_PBM_GetWriteRecordState()); }, "2"},
      {"pbm delete", [] { return std::to_string(NUV_PBM_GetDeleteRecordState()); }, "3"},
  };
  const std::vector<Reader> ussd_readers = {
      {"ussd content", [] {
         int32_t id = 0;
         UssdRecord r;
         std::memset(&r, 0, sizeof r);
         int rc = NUV_USSD_GetUssdContent_For_Vorn(&id, &r);
         return std::to_string(rc) + " " + std::to_string(id);
       }, "1 " + std::to_string(ussd_id)},
  };

  // The three files locked at once, each reader on a thread of its own.
  std::vector<std::string> got(sms_readers.size() + pbm_readers.size() + ussd_readers.size());
  {
    nuvtest::LockHolder sms_lock(root_.sms_db(), 800);
    nuvtest::LockHolder pbm_lock(root_.pbm_db(), 800);
    nuvtest::LockHolder ussd_lock(root_.ussd_db(), 800);
    std::vector<std::thread> threads;
    size_t slot = 0;
    for (const auto* group : {&sms_readers, &pbm_readers, &ussd_readers}) {
      for (const Reader& r : *group) {
        threads.emplace_back([&got, &r, slot] { got[slot] = r.read(); });
        ++slot;
      }
    }
    for (std::thread& t : threads) t.join();
  }
  size_t slot = 0;
  for (const auto* group : {&sms_readers, &pbm_readers, &ussd_readers}) {
    for (const Reader& r : *group) EXPECT_EQ(got[slot++], r.want) << r.name;
  }
  // Each final value was handed out once: read, and cleared.
  auto sms_int = [&](const char* name) {
    return nuvtest::sql_int(root_.sms_db(), std::string("SELECT Param_Integer_Value FROM param WHERE "
                                                        "Param_Name = '") + name + "'");
  };
  for (const char* flag : {"sms_send_flag", "sms_save_flag", "sms_delete_flag", "sms_set_param_flag"}) {
    EXPECT_EQ(sms_int(flag), 0) << flag;
  }
  for (const char* flag : {"new_msg_flag", "status_report_flag"}) {
    EXPECT_EQ(nuvtest::sql_rows(root_.sms_db(), std::string("SELECT Param_String_Value FROM param WHERE "
                                                            "Param_Name = '") + flag + "'"),
              (std::vector<nuvtest::SqlRow>{{std::string("FALSE")}}))
        << flag;
  }
  for (const char* flag : {"pbm_write_flag", "pbm_delete_flag"}) {
    EXPECT_EQ(nuvtest::sql_int(root_.pbm_db(), std::string("SELECT Param_Integer_Value FROM pbm_param "
                                                           "WHERE Param_Name = '") + flag + "'"),
              0)
        << flag;
  }
}

// The phonebook service writes an entry while another process holds pbm.db locked for a
// moment: the write's lookup waits for the file, so the entry is updated or inserted,
// exactly once, and the write answers 0.
TEST_F(OutcomeRaceTest, PhonebookWriteUnderAShortLockStoresOneEntry) {
  auto entry = [](int32_t index, const char* name) {
    PbmRecord r;
    std::memset(&r, 0, sizeof r);
    r.mem_store = NUV_PBM_STORE_NV;
    r.sim_index = index;
    std::strcpy(r.name, name);
    std::strcpy(r.number, "+4930");
    return r;
  };
  Capture quiet;
  const PbmRecord old_entry = entry(4, "old");
  ASSERT_EQ(nuv_wms_pbm_db_write_data(&old_entry), 0);
  struct Case {
    const char* what;
    int32_t index;
  } cases[] = {{"update of an entry", 4}, {"new entry", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PbmRecord r = entry(c.index, "new");
    int rc;
    {
      nuvtest::LockHolder lock(root_.pbm_db(), 500);
      rc = nuv_wms_pbm_db_write_data(&r);
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(nuvtest::sql_rows(root_.pbm_db(), "SELECT Name FROM pbm WHERE Mem_Store = 1 AND simIndex = " +
                                                    std::to_string(c.index)),
              (std::vector<nuvtest::SqlRow>{{std::string("new")}}));
  }
  EXPECT_EQ(nuvtest::sql_int(root_.pbm_db(), "SELECT COUNT(*) FROM pbm"), 2);
}

}  // namespace
