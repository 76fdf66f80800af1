/*
 * Plays the phone behind the modem service for the end-to-end tests and runs the service against
 * it. The phone is a folder of gammu's dummy driver, so a message arrives by a file being renamed
 * into an inbox folder, and what the service sends is read back from libgammu's log. The fixture
 * ties the two together: set-up builds the phone and the service object, a test starts the service
 * when its phone is ready, and nuvctl then shows what the service made of it. A background thread
 * drains the service's output meanwhile, under a mutex shared with the readers of that output.
 */
#include "tests/e2e/gammu_phone.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

namespace e2e {

// Settled when the tests are compiled, by a macro of the build; the fixture skips its tests on
// false.
bool simd_has_gammu() {
#ifdef NUV_E2E_SIMD_GAMMU
  return true;
#else
  return false;
#endif
}

// The condition is tested before the clock, so it runs at least once even with a limit of 0, and
// once more after the last sleep. A slow condition can overrun the limit, as nothing interrupts
// it.
bool eventually(const std::function<bool()>& done, int limit_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

namespace {

// The numbered files of a folder (the dummy driver keeps one message part per file, named
// by its location).
std::vector<int> numbered_files(const std::string& dir) {
  std::vector<int> out;
  DIR* d = ::opendir(dir.c_str());
  // A folder that does not exist yet counts as empty, which is how a new phone looks before its
  // first message.
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long n = std::strtol(e->d_name, &end, 10);
    // The whole name must be a positive number: "12" counts, while ".", ".." and "12.tmp" do not.
    // That keeps half-written temporary files out of the counts.
    if (end != e->d_name && *end == '\0' && n > 0) out.push_back(static_cast<int>(n));
  }
  ::closedir(d);
  // readdir gives no order. Callers take the last element as the highest location and move parts
  // in this order, and sorting as numbers puts 10 after 9.
  std::sort(out.begin(), out.end());
  return out;
}

void write_rc(const std::string& path, const std::string& folder, const std::string& log) {
  std::string rc = "[gammu]\nmodel = dummy\nconnection = none\ndevice = " + folder + "\n";
  if (!log.empty()) rc += "logfile = " + log + "\nlogformat = textall\n";
  write_file(path, rc);
}

Result run_gammu(const std::string& rc, const std::vector<std::string>& args) {
  // The program started is env, which sets the UTF-8 locale for gammu alone and leaves the test's
  // own environment as it is.
  std::vector<std::string> all{"LC_ALL=C.UTF-8", "gammu", "-c", rc};
  all.insert(all.end(), args.begin(), args.end());
  // gammu runs natively, also under a cross build (the dummy phone's files are the same on
  // every architecture): the child is started without the target's emulator in front.
  const char* emulator = std::getenv("NUVWMS_EMULATOR");
  // A copy, because the pointer from getenv may not outlive the unsetenv below.
  std::string saved = emulator != nullptr ? emulator : "";
  if (emulator != nullptr) ::unsetenv("NUVWMS_EMULATOR");
  const std::string no_input;  // gammu asks nothing it is not told: it reads an empty input
  // The pointer to an empty string matters: it gives gammu a pipe that is at its end at once,
  // where a null pointer would let it share the test's input. The child has its own copy of the
  // environment from the fork on, so the variable can be restored right after.
  Child c("env", all, &no_input);
  if (emulator != nullptr) ::setenv("NUVWMS_EMULATOR", saved.c_str(), 1);
  return c.finish();
}

// The bytes of a hex dump line of libgammu's log ("05 |00 |03 |333|02 |01   ......").
std::vector<int> dump_bytes(const std::string& line) {
  std::vector<int> out;
  // A byte takes four columns: two hex digits, the printable character or a blank, and a
  // separator. In the sample, "333|" is byte 0x33 followed by its character '3'.
  for (size_t at = 0; at + 2 <= line.size(); at += 4) {
    if (!std::isxdigit(static_cast<unsigned char>(line[at])) ||
        !std::isxdigit(static_cast<unsigned char>(line[at + 1]))) {
      break;
    }
    out.push_back(std::stoi(line.substr(at, 2), nullptr, 16));
    // The last byte has no '|' behind it. Stopping here keeps the text column at the right from
    // being read as more bytes.
    if (at + 3 >= line.size() || line[at + 3] != '|') break;
  }
  return out;
}

// UTF-16 units (most significant byte first) to UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8_of_ucs2(const std::vector<int>& bytes) {
  std::string out;
  // Appends one code point as one to four bytes. For example 0xE4 becomes C3 A4, and 0x20AC
  // becomes E2 82 AC.
  auto put = [&](unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  // An odd byte at the end is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    unsigned u = static_cast<unsigned>(bytes[i] << 8 | bytes[i + 1]);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
      unsigned low = static_cast<unsigned>(bytes[i + 2] << 8 | bytes[i + 3]);
      if (low >= 0xDC00 && low < 0xE000) {
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
        // extra step of 2 then passes over the low half.
        put(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    put(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
  }
  return out;
}

}  // namespace

std::string console_text(const std::string& text) {
  std::string out;
  for (unsigned char ch : text) {
    if (ch < 0x80) {
      out += static_cast<char>(ch);
    } else if ((ch & 0xC0) != 0x80) {
      out += '?';  // the first byte of a character beyond ASCII
    }
  }
  return out;
}

DummyPhone::DummyPhone(const std::string& dir)
    : dir_(dir), folder_(dir + "/phone"), rc_(dir + "/gammurc"), log_(dir + "/gammu.log") {
  ::mkdir(dir_.c_str(), 0755);
  ::mkdir(folder_.c_str(), 0755);
  // The service's configuration logs what libgammu does; the test's own gammu commands use
  // one without the log, so that they never write into it.
  write_rc(rc_, folder_, log_);
  write_rc(dir_ + "/gammurc.cli", folder_, "");
  ::mkdir((dir_ + "/staging").c_str(), 0755);
  // A second dummy phone, in which receive() prepares messages out of the service's sight.
  write_rc(dir_ + "/gammurc.staging", dir_ + "/staging", "");
}

Result DummyPhone::gammu(const std::vector<std::string>& args) const {
  return run_gammu(dir_ + "/gammurc.cli", args);
}

int DummyPhone::receive(const std::string& from, const std::string& text,
                        const std::vector<std::string>& options, int folder) const {
  // Saved into a phone of its own first, made received there, then moved into this one
  // (a rename each): the service never sees a part half written or still a submit.
  const std::string staging = dir_ + "/staging/sms/" + std::to_string(folder);
  // Parts left by an earlier call that failed midway would otherwise be delivered and counted with
  // this message.
  for (int n : numbered_files(staging)) std::remove((staging + "/" + std::to_string(n)).c_str());
  std::vector<std::string> args{"savesms", "TEXT", "-folder", std::to_string(folder), "-unread",
                                "-sender", from};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-textutf8", text});
  Result r = run_gammu(dir_ + "/gammurc.staging", args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string inbox = folder_ + "/sms/" + std::to_string(folder);
  ::mkdir((folder_ + "/sms").c_str(), 0755);
  ::mkdir(inbox.c_str(), 0755);
  std::vector<int> taken = numbered_files(inbox);
  // One past the highest location, not the first gap: with 1, 2 and 5 taken the next is 6. The
  // parts of a long message so get rising numbers, and the rename replaces no file listed here.
  int next = taken.empty() ? 1 : taken.back() + 1;
  int parts = 0;
  for (int n : numbered_files(staging)) {
    const std::string from_path = staging + "/" + std::to_string(n);
    std::string body = read_file(from_path);
    // savesms stores a message as one to be sent. Changing this line turns it into a received one,
    // and it happens in staging, before the rename makes the part visible.
    const std::string submit = "PDU = Submit\n";
    size_t at = body.find(submit);
    EXPECT_NE(at, std::string::npos) << body;
    if (at != std::string::npos) body.replace(at, submit.size(), "PDU = Deliver\n");
    write_file(from_path, body);
    const std::string to_path = inbox + "/" + std::to_string(next++);
    EXPECT_EQ(std::rename(from_path.c_str(), to_path.c_str()), 0) << to_path;
    ++parts;
  }
  return parts;
}

void DummyPhone::receive_raw(const std::string& from, const RawPart& part, int folder) const {
  // Writes the backup format by hand, so a test can choose header, coding and length freely.
  // Nothing checks that they agree, and the timestamp is the same for all raw parts.
  std::string body = "[SMSBackup000]\nPDU = Deliver\nDateTime = 20261224T100000Z\nState = UnRead\n";
  body += "Number = \"" + from + "\"\n";
  if (!part.udh_hex.empty()) body += "UDH = " + part.udh_hex + "\n";
  if (!part.text_hex.empty()) body += "Text00 = " + part.text_hex + "\n";
  body += "Coding = " + part.coding + "\nFolder = " + std::to_string(folder) +
          "\nLength = " + std::to_string(part.length) + "\nClass = " + std::to_string(part.msg_class) + "\n";
  // Written beside the inbox and renamed into it: the service never reads half a file.
  const std::string inbox = folder_ + "/sms/" + std::to_string(folder);
  ::mkdir((folder_ + "/sms").c_str(), 0755);
  ::mkdir(inbox.c_str(), 0755);
  std::vector<int> taken = numbered_files(inbox);
  const std::string to_path = inbox + "/" + std::to_string(taken.empty() ? 1 : taken.back() + 1);
  const std::string tmp = dir_ + "/staging/raw.tmp";
  write_file(tmp, body);
  EXPECT_EQ(std::rename(tmp.c_str(), to_path.c_str()), 0) << to_path;
}

// Counts parts, not messages, over folders 1 and 3: a message of five parts adds five.
int DummyPhone::inbox_parts() const {
  return static_cast<int>(numbered_files(folder_ + "/sms/1").size() +
                          numbered_files(folder_ + "/sms/3").size());
}

// A snapshot of paths and contents that put_back() can restore later, even after the service has
// deleted the files.
std::vector<std::pair<std::string, std::string>> DummyPhone::inbox_files() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const char* f : {"/sms/1/", "/sms/3/"}) {
    for (int n : numbered_files(folder_ + f)) {
      std::string path = folder_ + f + std::to_string(n);
      out.emplace_back(path, read_file(path));
    }
  }
  return out;
}

void DummyPhone::put_back(const std::vector<std::pair<std::string, std::string>>& files) const {
  for (const auto& [path, content] : files) {
    // The suffix makes the name no plain number, so numbered_files() passes over it until the
    // rename. An existing file of the final name is replaced.
    const std::string tmp = path + ".tmp";
    write_file(tmp, content);
    EXPECT_EQ(std::rename(tmp.c_str(), path.c_str()), 0) << path;
  }
}

// Walks the log as a small state machine between the "Entering" and "Leaving" lines of a send. The
// whole log is read anew, so the result holds the parts sent since it began, and a part still
// being logged is left out.
std::vector<SentPart> DummyPhone::sent() const {
  std::vector<SentPart> out;
  std::istringstream in(read_file(log_));
  std::string line;
  SentPart part;
  bool inside = false, udh_next = false;
  int units_left = 0;  // bytes of a UCS-2 part's dump still to come
  std::vector<int> units;
  std::string last;
  while (std::getline(in, line)) {
    if (line == "Entering GSM_SendSMS") {
      inside = true;
      part = SentPart{};
      udh_next = false;
      units_left = 0;
    } else if (!inside) {
      continue;
    } else if (line.rfind("Recipient number \"", 0) == 0) {
      // The prefix is 18 characters long; taking 19 off the length also drops the closing quote.
      part.number = line.substr(18, line.size() - 19);
    } else if (line.rfind("SMS validity ", 0) == 0) {
      part.validity = std::stoi(line.substr(13), nullptr, 16);
    } else if (line.rfind("UDH, length", 0) == 0) {
      udh_next = true;
    } else if (udh_next && !line.empty()) {
      std::vector<int> udh = dump_bytes(line);
      // 8-bit reference: 05 00 03 ref total seq; 16-bit: 06 08 04 ref ref total seq.
      if (udh.size() >= 6 && udh[1] == 0x00) {
        // For 05 00 03 33 02 01 this gives reference 51, part 1 of 2.
        part.ref = udh[3];
        part.total = udh[4];
        part.seq = udh[5];
      } else if (udh.size() >= 7 && udh[1] == 0x08) {
        // For 06 08 04 01 02 03 01 the reference is 0x0102 = 258, part 1 of 3.
        part.ref = udh[3] << 8 | udh[4];
        part.total = udh[5];
        part.seq = udh[6];
      }
      udh_next = false;
    } else if (line.rfind("Unicode SMS, length ", 0) == 0) {
      part.unicode = true;
      // The log gives the length in 16-bit units, so 70 means 140 bytes, spread over several dump
      // lines.
      units_left = 2 * std::atoi(line.c_str() + 20);
      units.clear();
    } else if (units_left > 0 && !line.empty()) {
      for (int b : dump_bytes(line)) {
        if (units_left > 0) units.push_back(b);
        --units_left;
      }
      // Decoded once the count is used up, since a surrogate pair may be split between two dump
      // lines.
      if (units_left <= 0) part.ucs2_text = utf8_of_ucs2(units);
    } else if (line == "Leaving GSM_SendSMS") {
      // Still the line before this one, because it is updated at the bottom of the loop.
      part.text = last;  // the decoded text is the last line of the part's dump
      out.push_back(part);
      inside = false;
    }
    // (A driver may end the dump with a line of its own about the device.)
    if (line.rfind("Sent SMS on device", 0) != 0) last = line;
  }
  return out;
}

std::vector<DummyPhone::Contact> DummyPhone::sim_contacts() const {
  std::vector<Contact> out;
  Result r = gammu({"getallmemory", "SM"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream in(r.out);
  std::string line;
  auto quoted = [](const std::string& l) {
    size_t a = l.find('"'), b = l.rfind('"');
    // From the first quote to the last, so quotes inside a name survive. A line without two quotes
    // gives an empty string.
    return a == std::string::npos || b <= a ? std::string() : l.substr(a + 1, b - a - 1);
  };
  while (std::getline(in, line)) {
    if (line.rfind("Memory SM, Location ", 0) == 0) {
      out.push_back(Contact{std::atoi(line.c_str() + 20), "", ""});
    } else if (!out.empty() && line.rfind("Name ", 0) == 0) {
      out.back().name = quoted(line);
    } else if (!out.empty() && line.find(" number ") != std::string::npos &&
               line.find(':') != std::string::npos) {
      // Keeps the first number of an entry that has several.
      if (out.back().number.empty()) out.back().number = quoted(line);
    }
  }
  return out;
}

void DummyPhone::add_sim_contact(const std::string& name, const std::string& number) const {
  const std::string card = dir_ + "/contact.vcf";
  write_file(card, "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8:" + name + "\r\nTEL:" + number +
                       "\r\nEND:VCARD\r\n");
  // Standard input is empty, so "-yes" has to answer gammu's question. "SM" is the memory
  // sim_contacts() reads.
  Result r = gammu({"addnew", card, "-yes", "-memory", "SM"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// ---- The service ---------------------------------------------------------------------

ModemService::ModemService(std::string root, std::string gammurc, std::vector<std::string> options)
    : root_(std::move(root)), rc_(std::move(gammurc)), options_(std::move(options)) {}

// Also joins the reader, as destroying a joinable thread would end the test program. After an
// earlier stop() this does nothing.
ModemService::~ModemService() { stop(SIGKILL); }

// Needs a stop() before it is called again: assigning to a thread that is still joinable ends the
// program.
void ModemService::start() {
  std::vector<std::string> args{"--root", root_, "--latency-ms", "5", "--gammurc", rc_};
  args.insert(args.end(), options_.begin(), options_.end());
  child_ = std::make_unique<Child>(simd_path(), args);
  ASSERT_TRUE(child_->wait_for_output("listening on", 60000))
      << child_->result().out << child_->result().err;
  reading_ = true;
  // Begun only after the wait above, which reads the pipes itself without the mutex. From here on
  // the thread keeps them from filling up, which would block the service in a write.
  reader_ = std::thread([this] {
    while (reading_) {
      {
        std::lock_guard<std::mutex> hold(mutex_);
        // Up to 16 reads of 4096 bytes, 64 KB per stream, in one round. The lock is free during
        // the sleep, so output() gets its turn.
        for (int k = 0; k < 16; ++k) child_->pump(0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
}

// The reader is joined first, so finish() has the pipes to itself and needs no lock. Gives -1 when
// nothing was started, and 128 + signal for a killed service, such as 137 for SIGKILL.
int ModemService::stop(int sig) {
  if (!child_) return -1;
  reading_ = false;
  if (reader_.joinable()) reader_.join();
  child_->signal(sig);
  int status = child_->finish().status;
  child_.reset();
  return status;
}

// Searches all output since the start, so a line logged before the call also matches.
bool ModemService::logged(const std::string& needle, int limit_ms) {
  return eventually([&] { return output().find(needle) != std::string::npos; }, limit_ms);
}

// Standard output first, then standard error, not in order of time. Empty once the service is
// stopped.
std::string ModemService::output() {
  std::lock_guard<std::mutex> hold(mutex_);
  return child_ ? child_->result().out + child_->result().err : std::string();
}

// ---- The fixture ---------------------------------------------------------------------

void DummyPhoneTest::SetUp() {
  if (!tools_built()) GTEST_SKIP() << "the tools are not built";
  if (!simd_has_gammu()) GTEST_SKIP() << "nuv-simd is built without libgammu (NUVWMS_GAMMU)";
  phone_ = std::make_unique<DummyPhone>(root_.dir() + "/modem");
  // Only built here, not started, so a test can first put messages or contacts into the phone.
  service_ = std::make_unique<ModemService>(root_.dir(), phone_->gammurc(),
                                            std::vector<std::string>{"--modem-poll-ms", "50"});
}

void DummyPhoneTest::TearDown() {
  // The pointer is null when SetUp() skipped the test.
  if (service_ && service_->running()) {
    // Taken before the stop, which discards the child and its output.
    std::string out = service_->output();
    EXPECT_EQ(service_->stop(SIGTERM), 0) << out;
  }
}

void DummyPhoneTest::start_service() {
  service_->start();
  // "listening on" does not yet mean that both services have read the phone, so their state is
  // polled too.
  ASSERT_TRUE(services_ready()) << service_->output();
}

bool DummyPhoneTest::services_ready(bool ready) {
  return eventually([&] {
    Result r = ctl({"--json", "status"});
    // Parsed without exceptions: output that is not JSON counts as "not yet" and is asked for
    // again.
    nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    if (j.is_discarded() || !j.contains("sms") || !j.contains("phonebook")) return false;
    // A missing "ready" is read as the opposite of what is wanted, so it never passes for a match,
    // whichever state is awaited.
    return j["sms"].value("ready", !ready) == ready && j["phonebook"].value("ready", !ready) == ready;
  });
}

Result DummyPhoneTest::ctl(std::vector<std::string> args) const {
  // The global options go in front of the command, and ctl_json() puts its "--json" between the
  // two.
  args.insert(args.begin(), {"--root", root_.dir(), "--timeout", "60"});
  return run(nuvctl_path(), args);
}

nlohmann::json DummyPhoneTest::ctl_json(std::vector<std::string> args, int status) const {
  args.insert(args.begin(), "--json");
  Result r = ctl(args);
  EXPECT_EQ(r.status, status) << r.out << r.err;
  nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << r.out;
  return j;
}

nlohmann::json DummyPhoneTest::messages() const {
  nlohmann::json j = ctl_json({"sms", "list"});
  // An empty array stands in for a missing list, so callers can loop over the result; ctl_json()
  // has already reported a failed command.
  return j.is_object() && j.contains("messages") ? j["messages"] : nlohmann::json::array();
}

}  // namespace e2e
