// The WMS service on gammu's dummy phone: from the modem's new-message indication to the
// stored row and the IPC indication, in-process and without a pause on the way (the
// indication asks the radio for a scan at once). Each iteration puts one message (or the
// two parts of a long one) into the phone's inbox first, untimed; items_per_second is
// messages per second. Only built with modem support (libgammu).
#include <benchmark/benchmark.h>

#ifdef NUV_SIMD_HAVE_GAMMU
#include <gammu.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "bench/support/bench_root.h"
#include "tools/simd/radios/gammu/gammu_radio.h"
#include "tools/simd/plumbing/indications.h"
#include "tools/simd/plumbing/log.h"
#include "tools/simd/plumbing/scheduler.h"
#include "tools/simd/radios/radio_thread.h"
#include "tools/simd/services/wms_service.h"

namespace {

struct Link final : simd::RadioEvents {
  explicit Link(simd::WmsService& w) : wms(w) {}
  bool on_part(const simd::RadioPart& p) override { return wms.receive_part(p); }
  bool on_report(const simd::RadioReport& r) override { return wms.receive_report(r); }
  void on_parts_done(size_t stored) override {
    wms.parts_done(stored);
    announced += stored > 0 ? 1 : 0;
  }
  void on_ussd(const simd::RadioUssd&) override {}
  void on_ready(bool ready) override { wms.radio_ready(ready); }
  simd::WmsService& wms;
  size_t announced = 0;
};

void BM_ModemIndicationToStoredRow(benchmark::State& state) {
  const bool long_text = state.range(0) != 0;
  nuvbench::BenchRoot root;
  simd::set_quiet(true);
  std::string dir = root.path("");
  std::string phone = dir + "/phone", rc = dir + "/gammurc";
  ::mkdir(phone.c_str(), 0770);
  std::ofstream(rc) << "[gammu]\nmodel = dummy\nconnection = none\ndevice = " << phone << "\n";

  // The network's side: a second connection that fills the inbox.
  INI_Section* cfg = nullptr;
  GSM_FindGammuRC(&cfg, rc.c_str());
  GSM_StateMachine* network = GSM_AllocStateMachine();
  GSM_ReadConfig(cfg, GSM_GetConfig(network, 0), 0);
  INI_Free(cfg);
  GSM_SetConfigNum(network, 1);
  if (GSM_InitConnection(network, 1) != ERR_NONE) {
    state.SkipWithError("the dummy phone cannot be opened");
    GSM_FreeStateMachine(network);
    return;
  }
  std::string text = long_text ? std::string(300, 'x') : "A message from the network";
  std::vector<unsigned char> buffer((text.size() + 2) * 2, 0);
  EncodeUnicode(buffer.data(), text.c_str(), text.size());
  GSM_MultiPartSMSInfo info;
  GSM_ClearMultiPartSMSInfo(&info);
  info.EntriesNum = 1;
  info.Entries[0].ID = SMS_ConcatenatedTextLong;
  info.Entries[0].Buffer = buffer.data();
  auto sms = std::make_unique<GSM_MultiSMSMessage>();
  GSM_EncodeMultiPartSMS(nullptr, &info, sms.get());

  simd::Settings settings;
  settings.latency_ms = 0;
  settings.root = dir;
  settings.ready_at_start = false;  // ready with the modem
  simd::Scheduler scheduler;
  simd::Indications indications;
  std::string error;
  indications.start(error);
  simd::WmsService wms(settings, scheduler, indications);
  auto radio = simd::make_gammu_radio(simd::ModemOptions{rc, 0, 60000});
  simd::SameThreadRadio port(*radio, scheduler);  // the calls on this thread
  wms.attach(&port, true);
  Link link(wms);
  if (!wms.start() || !radio->start(link, error) || !radio->ready()) {
    state.SkipWithError("the service or the dummy phone did not start");
    GSM_TerminateConnection(network);
    GSM_FreeStateMachine(network);
    return;
  }
  int sender = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A sender of its own each time: a reference used again must not join old parts.
    std::string from = "+49170" + std::to_string(1000000 + sender++);
    for (int i = 0; i < sms->Number; ++i) {
      GSM_SMSMessage m = sms->SMS[i];
      m.PDU = SMS_Deliver;
      m.Folder = 1;
      m.State = SMS_UnRead;
      EncodeUnicode(m.Number, from.c_str(), from.size());
      GSM_AddSMS(network, &m);
    }
    size_t before = link.announced;
    state.ResumeTiming();
    radio->poll(true);  // the indication: read, store, delete, announce
    if (link.announced != before + 1) {
      state.SkipWithError("the message was not stored");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  radio->stop();
  GSM_TerminateConnection(network);
  GSM_FreeStateMachine(network);
}
BENCHMARK(BM_ModemIndicationToStoredRow)->Arg(0)->Arg(1)->ArgName("parts2")->Unit(benchmark::kMillisecond)->Iterations(50);

// The service's share of that path alone: a part as the radio hands it up, to the stored
// row, the state note and the IPC indication (the dummy phone's scan of its folders,
// most of the time above, left out).
void BM_ModemPartToStoredRow(benchmark::State& state) {
  nuvbench::BenchRoot root;
  simd::set_quiet(true);
  simd::Settings settings;
  settings.latency_ms = 0;
  settings.root = root.path("");
  simd::Scheduler scheduler;
  simd::Indications indications;
  std::string error;
  indications.start(error);
  simd::WmsService wms(settings, scheduler, indications);
  wms.start();
  simd::RadioPart part;
  part.units = simd::utf8_to_units("A message from the network");
  part.time = simd::now_stamp();
  int n = 0;
  for (auto _ : state) {
    part.sender = "+49170" + std::to_string(1000000 + n++);
    part.key = part.sender + "|bench";
    if (!wms.receive_part(part)) {
      state.SkipWithError("the part was not stored");
      break;
    }
    wms.parts_done(1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ModemPartToStoredRow)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
#endif
