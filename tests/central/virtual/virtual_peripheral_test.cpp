#include "central/virtual/virtual_peripheral.hpp"

#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "central/virtual/virtual_central.hpp"
#include "central/virtual/world_file.hpp"
#include "runtime/log.hpp"
#include "runtime/task.hpp"
#include "support/async.hpp"

namespace central::virt {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

WorldDescription world_of(std::string_view json) {
  auto world = parse_world(json);
  if (!world) throw std::runtime_error(world.error().chain());
  return std::move(*world);
}

constexpr const char* ftms_world = R"({"devices": [
  {"address": "C4:DE:11:22:33:44", "name": "KICKR CORE 1234", "model": "ftms_trainer", "power_w": 150}]})";

// Connects, discovers, subscribes and opens the stream, failing the test on any error.
template <class... Subscriptions>
rt::Task<NotificationStream> open(Peripheral& p, Subscriptions... subscribe_to) {
  const std::vector<Uuid> subscriptions{subscribe_to...};
  EXPECT_TRUE(co_await p.connect());
  EXPECT_TRUE(co_await p.discover_services());
  for (const auto& uuid : subscriptions) EXPECT_TRUE(co_await p.subscribe(uuid)) << uuid.to_string();
  auto stream = co_await p.notifications();
  if (!stream) throw std::runtime_error(stream.error().chain());
  co_return std::move(*stream);
}

// The next notification of one characteristic, skipping the others.
rt::Task<Bytes> next_on(NotificationStream& stream, Uuid characteristic) {
  for (;;) {
    auto n = co_await stream.receive();
    if (!n) throw std::runtime_error("stream ended");
    if (n->characteristic == characteristic) co_return n->value;
  }
}

// Requests are built outside the coroutines: g++ 12 cannot keep the array of
// a braced list alive across a co_await in the same expression.
const Bytes request_control{0x00};
const Bytes set_200_watts{0x05, 0xC8, 0x00};
const Bytes set_220_watts{0x05, 0xDC, 0x00};
const Bytes set_200_watts_as_logged{5, 200, 0};
const Bytes one_byte{0x01};

std::int16_t bike_data_power(const Bytes& v) { return static_cast<std::int16_t>(v.at(6) | (v.at(7) << 8)); }

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(text_)) {
    rt::log::set_filter("trainer::virtual=debug");
    // One "\n" per event on every platform (spdlog ends lines with "\r\n" on Windows).
    sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, "\n"));
    spdlog::get(std::string(rt::log::trainer_virtual))->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = spdlog::get(std::string(rt::log::trainer_virtual))->sinks();
    std::erase(sinks, sink_);
    rt::log::set_filter("info");
  }
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

TEST(VirtualPeripheral, FtmsTrainerIndicatesEachAnswerAfterItsWriteAndFollowsTheErgTarget) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    VirtualCentral central(ex, world_of(ftms_world));
    auto trainer = central.device("C4:DE:11:22:33:44");
    const auto cp = uuids::fitness_machine_control_point;
    auto stream = co_await open(*trainer, uuids::indoor_bike_data, cp);

    const auto before = co_await next_on(stream, uuids::indoor_bike_data);
    EXPECT_EQ(bike_data_power(before), 150);
    EXPECT_TRUE(co_await trainer->write_with_response(cp, request_control));
    EXPECT_TRUE(co_await trainer->write_with_response(cp, set_200_watts));
    const auto first_answer = co_await next_on(stream, cp);
    const auto second_answer = co_await next_on(stream, cp);
    EXPECT_EQ(first_answer, (Bytes{0x80, 0x00, 0x01}));
    EXPECT_EQ(second_answer, (Bytes{0x80, 0x05, 0x01}));
    const auto after = co_await next_on(stream, uuids::indoor_bike_data);
    EXPECT_EQ(bike_data_power(after), 200);
  });
}

const Bytes control_granted{0x80, 0x00, 0x01};
const Bytes target_taken{0x80, 0x05, 0x01};

// A trainer that answers targets late but takes the next write meanwhile:
// the late answer comes after the newer write went out, in write order.
TEST(VirtualPeripheral, LateAnswersLeaveTheControlPointFreeAndKeepTheirOrder) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    VirtualCentral central(ex, world_of(R"({"devices": [
      {"address": "C4:DE:11:22:33:44", "model": "ftms_trainer", "late_answer_opcodes": [5], "late_answer_ms": 300}]})"));
    auto trainer = central.device("C4:DE:11:22:33:44");
    const auto cp = uuids::fitness_machine_control_point;
    auto stream = co_await open(*trainer, cp, uuids::indoor_bike_data);
    EXPECT_TRUE(co_await trainer->write_with_response(cp, request_control));
    EXPECT_EQ(co_await next_on(stream, cp), control_granted) << "not late";
    EXPECT_TRUE(co_await trainer->write_with_response(cp, set_200_watts));
    EXPECT_TRUE(co_await trainer->write_with_response(cp, set_220_watts)) << "taken while the first answer is owed";
    EXPECT_EQ(bike_data_power(co_await next_on(stream, uuids::indoor_bike_data)), 220) << "carried out at once";
    EXPECT_EQ(co_await next_on(stream, cp), target_taken);
    EXPECT_EQ(co_await next_on(stream, cp), target_taken);
  });
}

TEST(VirtualPeripheral, ControlPointWritesOfAnOpcodeFailAsTheWorldFileSays) {
  LogCapture log;
  test::run([](rt::Executor ex) -> rt::Task<void> {
    VirtualCentral central(ex, world_of(R"({"devices": [
      {"address": "C4:DE:11:22:33:44", "model": "ftms_trainer", "faults": {"control_point": {"5": "ATT error: 0x03"}}}]})"));
    auto trainer = central.device("C4:DE:11:22:33:44");
    const auto cp = uuids::fitness_machine_control_point;
    auto stream = co_await open(*trainer, cp);
    EXPECT_TRUE(co_await trainer->write_with_response(cp, request_control));
    const auto refused = co_await trainer->write_with_response(cp, set_200_watts);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused ? std::string() : refused.error().chain(), "ATT error: 0x03");
    EXPECT_EQ(co_await next_on(stream, cp), control_granted);
    co_await test::sleep_for(100ms);
    EXPECT_EQ(stream.size(), 0u) << "a failed write is not answered";
  });
  EXPECT_NE(log.text().find("virtual write refused: ATT error: 0x03"), std::string::npos) << log.text();
}

TEST(VirtualPeripheral, SendsOnlyWhatWasSubscribed) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    VirtualCentral central(ex, world_of(R"({"devices": [
      {"address": "E8:FE:55:66:77:88", "model": "wahoo_trainer"}]})"));
    auto trainer = central.device("E8:FE:55:66:77:88");
    auto stream = co_await open(*trainer);
    EXPECT_TRUE(co_await trainer->write_with_response(uuids::wahoo_trainer_control, one_byte));
    co_await test::sleep_for(400ms);
    EXPECT_EQ(stream.size(), 0u);
  });
}

// The FTMS control point indicates its answers, so it takes no write before
// its indications are enabled.
TEST(VirtualPeripheral, FtmsControlPointRefusesWritesUntilItsIndicationsAreEnabled) {
  LogCapture log;
  test::run([](rt::Executor ex) -> rt::Task<void> {
    VirtualCentral central(ex, world_of(ftms_world));
    auto trainer = central.device("C4:DE:11:22:33:44");
    const auto cp = uuids::fitness_machine_control_point;
    auto stream = co_await open(*trainer, uuids::indoor_bike_data);
    const auto refused = co_await trainer->write_with_response(cp, set_200_watts_as_logged);
    EXPECT_EQ(refused.error().message(), "indications not enabled");
    EXPECT_TRUE(co_await trainer->subscribe(cp));
    EXPECT_TRUE(co_await trainer->write_with_response(cp, request_control));
  });
  EXPECT_NE(log.text().find("virtual write refused: indications not enabled device=C4:DE:11:22:33:44 "
                            "uuid=00002ad9-0000-1000-8000-00805f9b34fb value=[5, 200, 0]\n"),
            std::string::npos);
}

// A slow trainer: each write is acknowledged 200 ms late, and its answer
// comes 500 ms after that.
constexpr const char* slow_world = R"({"devices": [
  {"address": "C4:DE:11:22:33:44", "model": "ftms_trainer", "write_latency_ms": 200, "response_latency_ms": 500}]})";

// A write beside the test's own, recording how it ended.
rt::Task<void> write_at(Peripheral& p, std::chrono::milliseconds delay, Uuid characteristic, Bytes value,
                        std::vector<std::string>& outcomes) {
  co_await test::sleep_for(delay);
  auto status = co_await p.write_with_response(characteristic, std::move(value));
  outcomes.push_back(status ? "ok" : status.error().message());
}

TEST(VirtualPeripheral, SlowTrainerAcknowledgesOneWriteAtATimeAndAnswersLater) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    VirtualCentral central(ex, world_of(slow_world));
    auto trainer = central.device("C4:DE:11:22:33:44");
    const auto cp = uuids::fitness_machine_control_point;
    auto stream = co_await open(*trainer, cp);
    std::vector<std::string> outcomes;
    const auto start = rt::Clock::now();
    const auto after_50ms = 50ms;
    rt::detach(ex, write_at(*trainer, after_50ms, cp, set_220_watts, outcomes));
    EXPECT_TRUE(co_await trainer->write_with_response(cp, request_control));
    const auto acknowledged = rt::Clock::now() - start;
    EXPECT_GE(acknowledged, 200ms);
    EXPECT_EQ(outcomes, std::vector<std::string>{"operation already in progress"});
    EXPECT_EQ(stream.size(), 0u) << "the answer comes later";
    const auto answer = co_await next_on(stream, cp);
    EXPECT_EQ(answer, (Bytes{0x80, 0x00, 0x01}));
    EXPECT_GE(rt::Clock::now() - start, 700ms);

    // While the answer is owed, the control point takes no other request.
    EXPECT_TRUE(co_await trainer->write_with_response(cp, set_200_watts));
    const auto busy = co_await trainer->write_with_response(cp, set_220_watts);
    EXPECT_EQ(busy.error().message(), "procedure already in progress");
    const auto second = co_await next_on(stream, cp);
    EXPECT_EQ(second, (Bytes{0x80, 0x05, 0x01}));
  });
}

TEST(VirtualPeripheral, AWriteStillPendingWhenTheLinkGoesFails) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    VirtualCentral central(ex, world_of(R"({"devices": [
      {"address": "C4:DE:11:22:33:44", "model": "ftms_trainer", "write_latency_ms": 600000}]})"));
    auto trainer = central.device("C4:DE:11:22:33:44");
    const auto cp = uuids::fitness_machine_control_point;
    auto stream = co_await open(*trainer, cp);
    std::vector<std::string> outcomes;
    const auto at_once = 0ms;
    rt::detach(ex, write_at(*trainer, at_once, cp, request_control, outcomes));
    co_await test::sleep_for(50ms);
    EXPECT_TRUE(co_await trainer->disconnect());
    co_await test::sleep_for(10ms);
    EXPECT_EQ(outcomes, std::vector<std::string>{"not connected"});
  });
}

TEST(VirtualPeripheral, LogsWritesConnectsAndDisconnects) {
  LogCapture log;
  test::run([](rt::Executor ex) -> rt::Task<void> {
    VirtualCentral central(ex, world_of(ftms_world));
    auto trainer = central.device("C4:DE:11:22:33:44");
    auto stream = co_await open(*trainer, uuids::fitness_machine_control_point);
    EXPECT_TRUE(co_await trainer->write_with_response(uuids::fitness_machine_control_point, set_200_watts_as_logged));
    EXPECT_TRUE(co_await trainer->disconnect());
  });
  EXPECT_EQ(log.text(),
            "virtual connect device=C4:DE:11:22:33:44\n"
            "virtual write device=C4:DE:11:22:33:44 uuid=00002ad9-0000-1000-8000-00805f9b34fb value=[5, 200, 0]\n"
            "virtual disconnect device=C4:DE:11:22:33:44\n");
}

TEST(VirtualPeripheral, DisconnectEndsTheStreamsAndANewLinkStartsAfresh) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    VirtualCentral central(ex, world_of(ftms_world));
    auto trainer = central.device("C4:DE:11:22:33:44");
    const auto cp = uuids::fitness_machine_control_point;
    auto first = co_await open(*trainer, cp);
    EXPECT_TRUE(co_await trainer->write_with_response(cp, request_control));
    EXPECT_TRUE(co_await trainer->disconnect());
    const auto queued = co_await next_on(first, cp);  // sent before the link went
    EXPECT_EQ(queued, (Bytes{0x80, 0x00, 0x01}));
    const auto end = co_await first.receive();
    EXPECT_EQ(end, std::nullopt);
    const auto connected = co_await trainer->is_connected();
    EXPECT_FALSE(connected.value());

    auto second = co_await open(*trainer, cp);
    EXPECT_TRUE(co_await trainer->write_with_response(cp, set_200_watts));
    const auto refused = co_await next_on(second, cp);
    EXPECT_EQ(refused, (Bytes{0x80, 0x05, 0x05})) << "control was lost with the link";
  });
}

TEST(VirtualPeripheral, TheLinkDropsAfterDropAfterMs) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    VirtualCentral central(ex, world_of(R"({"devices": [
      {"address": "EC:11:27:00:00:2A", "model": "hr_strap", "drop_after_ms": 150}]})"));
    auto strap = central.device("EC:11:27:00:00:2A");
    auto stream = co_await open(*strap, uuids::heart_rate_measurement);
    const auto start = rt::Clock::now();
    const auto end = co_await stream.receive();
    EXPECT_EQ(end, std::nullopt);
    EXPECT_GE(rt::Clock::now() - start, 100ms);
    const auto connected = co_await strap->is_connected();
    EXPECT_FALSE(connected.value());
    const auto write = co_await strap->write_with_response(uuids::heart_rate_measurement, one_byte);
    EXPECT_EQ(write.error().message(), "not connected");
  });
}

TEST(VirtualPeripheral, FallsSilentAfterSilentAfterMsWhileStayingConnected) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    VirtualCentral central(ex, world_of(R"({"devices": [
      {"address": "C4:DE:11:22:33:44", "model": "ftms_trainer", "silent_after_ms": 500}]})"));
    auto trainer = central.device("C4:DE:11:22:33:44");
    auto stream = co_await open(*trainer, uuids::indoor_bike_data, uuids::fitness_machine_control_point);
    (void)co_await next_on(stream, uuids::indoor_bike_data);  // the first comes at 250 ms
    co_await test::sleep_for(400ms);
    while (stream.try_receive()) {
    }
    EXPECT_TRUE(co_await trainer->write_with_response(uuids::fitness_machine_control_point, request_control));
    co_await test::sleep_for(300ms);
    EXPECT_EQ(stream.size(), 0u);
    const auto connected = co_await trainer->is_connected();
    EXPECT_TRUE(connected.value());
  });
}

TEST(VirtualPeripheral, FaultsFailTheirOperationWithTheirText) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    VirtualCentral central(ex, world_of(R"({"devices": [
      {"address": "00:00:00:00:00:01", "model": "hr_strap", "faults": {"properties": "no advertisement"}},
      {"address": "00:00:00:00:00:02", "model": "hr_strap", "faults": {"connect": "connection refused"}},
      {"address": "00:00:00:00:00:03", "model": "hr_strap", "faults": {"discover": "discovery timed out"}},
      {"address": "00:00:00:00:00:04", "model": "hr_strap", "faults": {"subscribe": {"2A37": "cccd refused"}}},
      {"address": "00:00:00:00:00:05", "model": "hr_strap", "faults": {"notifications": "no stream"}},
      {"address": "00:00:00:00:00:06", "model": "ftms_trainer", "faults": {"write": "write rejected"}}]})"));
    auto device = [&](int n) { return central.device("00:00:00:00:00:0" + std::to_string(n)); };
    std::vector<std::string> errors;
    errors.push_back((co_await device(1)->properties()).error().message());
    errors.push_back((co_await device(2)->connect()).error().message());
    EXPECT_TRUE(co_await device(3)->connect());
    errors.push_back((co_await device(3)->discover_services()).error().message());
    EXPECT_TRUE(co_await device(4)->connect());
    EXPECT_TRUE(co_await device(4)->discover_services());
    errors.push_back((co_await device(4)->subscribe(uuids::heart_rate_measurement)).error().message());
    EXPECT_TRUE(co_await device(5)->connect());
    errors.push_back((co_await device(5)->notifications()).error().message());
    EXPECT_TRUE(co_await device(6)->connect());
    EXPECT_TRUE(co_await device(6)->discover_services());
    EXPECT_TRUE(co_await device(6)->subscribe(uuids::fitness_machine_control_point));
    errors.push_back((co_await device(6)->write_with_response(uuids::fitness_machine_control_point, request_control)).error().message());
    EXPECT_EQ(errors, (std::vector<std::string>{"no advertisement", "connection refused", "discovery timed out",
                                                "cccd refused", "no stream", "write rejected"}));
  });
}

TEST(VirtualPeripheral, PropertiesAndCharacteristicsComeFromTheWorldFile) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    VirtualCentral central(ex, world_of(R"({"devices": [
      {"address": "c4:de:11:22:33:44", "name": "Odd", "rssi": -60, "services": ["1818"], "model": "ftms_trainer",
       "characteristics": ["2A63", "A026E005-0A7D-4AB3-97FA-F1500F9FEB8B"]},
      {"address": "00:00:00:00:00:02", "model": "generic", "has_properties": false}]})"));
    auto odd = central.device("C4:DE:11:22:33:44");
    const auto props = (co_await odd->properties()).value();
    if (!props) throw std::runtime_error("no properties");
    EXPECT_EQ(props->address, "C4:DE:11:22:33:44");
    EXPECT_EQ(props->local_name, "Odd");
    EXPECT_EQ(props->rssi, -60);
    EXPECT_EQ(props->services, std::vector<Uuid>{uuids::cycling_power_service});
    const auto none = (co_await central.device("00:00:00:00:00:02")->properties()).value();
    EXPECT_EQ(none, std::nullopt);

    EXPECT_TRUE(odd->characteristics().empty()) << "nothing is known before discovery";
    EXPECT_TRUE(co_await odd->connect());
    EXPECT_TRUE(co_await odd->discover_services());
    std::vector<Uuid> listed;
    for (const auto& c : odd->characteristics()) listed.push_back(c.uuid);
    EXPECT_EQ(listed, (std::vector<Uuid>{uuids::cycling_power_measurement, uuids::wahoo_trainer_control}));
    const auto missing = co_await odd->subscribe(uuids::indoor_bike_data);
    EXPECT_EQ(missing.error().message(), "characteristic 00002ad2-0000-1000-8000-00805f9b34fb not found");
  });
}

TEST(VirtualPeripheral, ReadsGiveWhatTheTrainerServes) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    VirtualCentral central(ex, world_of(R"({"devices": [
      {"address": "C4:DE:11:22:33:44", "model": "ftms_trainer", "power_range": [0, 2000, 5],
       "features": ["power", "simulation"]}]})"));
    auto trainer = central.device("C4:DE:11:22:33:44");
    const auto before = co_await trainer->read(uuids::fitness_machine_feature);
    EXPECT_EQ(before.error().message(), "not connected");
    auto stream = co_await open(*trainer);
    const auto features = co_await trainer->read(uuids::fitness_machine_feature);
    EXPECT_EQ(features.value(), (Bytes{0x02, 0x40, 0x00, 0x00, 0x08, 0x20, 0x00, 0x00}));
    const auto range = co_await trainer->read(uuids::supported_power_range);
    EXPECT_EQ(range.value(), (Bytes{0x00, 0x00, 0xD0, 0x07, 0x05, 0x00}));
    const auto unreadable = co_await trainer->read(uuids::fitness_machine_control_point);
    EXPECT_EQ(unreadable.error().message(), "read not permitted");
    const auto not_offered = co_await trainer->read(uuids::supported_inclination_range);
    EXPECT_EQ(not_offered.error().message(), "characteristic 00002ad5-0000-1000-8000-00805f9b34fb not found");
  });
}

// The trainer takes control away on its own, on the link's timer, which a
// grant starts; the bridge hears it through Fitness Machine Status.
TEST(VirtualPeripheral, ATrainerActsOnItsOwnWhenDue) {
  LogCapture log;
  test::run([](rt::Executor ex) -> rt::Task<void> {
    VirtualCentral central(ex, world_of(R"({"devices": [
      {"address": "C4:DE:11:22:33:44", "model": "ftms_trainer", "revoke_control_after_ms": 100}]})"));
    auto trainer = central.device("C4:DE:11:22:33:44");
    const auto cp = uuids::fitness_machine_control_point;
    auto stream = co_await open(*trainer, cp, uuids::fitness_machine_status);
    // Control is granted while the write is under way: the clock starts before it.
    const auto asked_at = rt::Clock::now();
    EXPECT_TRUE(co_await trainer->write_with_response(cp, request_control));
    const auto granted = co_await next_on(stream, cp);
    EXPECT_EQ(granted, (Bytes{0x80, 0x00, 0x01}));
    const auto lost = co_await next_on(stream, uuids::fitness_machine_status);
    EXPECT_EQ(lost, Bytes{0xFF});
    EXPECT_GE(rt::Clock::now() - asked_at, 100ms);
    EXPECT_TRUE(co_await trainer->write_with_response(cp, set_200_watts));
    const auto refused = co_await next_on(stream, cp);
    EXPECT_EQ(refused, (Bytes{0x80, 0x05, 0x05})) << "targets are refused until control is asked for again";
  });
  EXPECT_NE(log.text().find("virtual action: control revoked device=C4:DE:11:22:33:44\n"), std::string::npos)
      << log.text();
}

TEST(VirtualPeripheral, APowerMeterReadsTheTrainersErgTargetScaled) {
  test::run([](rt::Executor ex) -> rt::Task<void> {
    VirtualCentral central(ex, world_of(R"({"devices": [
      {"address": "D0:0D:AA:BB:CC:01", "model": "power_meter", "follows": {"device": "C4:DE:11:22:33:44", "scale": 0.9}},
      {"address": "C4:DE:11:22:33:44", "model": "ftms_trainer", "power_w": 150}]})"));
    auto meter = central.device("D0:0D:AA:BB:CC:01");
    auto trainer = central.device("C4:DE:11:22:33:44");
    auto readings = co_await open(*meter, uuids::cycling_power_measurement);
    auto control = co_await open(*trainer, uuids::fitness_machine_control_point);
    const auto power = [](const Bytes& v) { return static_cast<std::int16_t>(v.at(2) | (v.at(3) << 8)); };

    const auto free_riding = co_await next_on(readings, uuids::cycling_power_measurement);
    EXPECT_EQ(power(free_riding), 135);
    EXPECT_TRUE(co_await trainer->write_with_response(uuids::fitness_machine_control_point, request_control));
    EXPECT_TRUE(co_await trainer->write_with_response(uuids::fitness_machine_control_point, set_220_watts));
    const auto in_erg = co_await next_on(readings, uuids::cycling_power_measurement);
    EXPECT_EQ(power(in_erg), 198);
  });
}

}  // namespace
}  // namespace central::virt
