#include "central/virtual/world_file.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace central::virt {
namespace {

std::string error_of(std::string_view json) {
  auto world = parse_world(json);
  return world ? "(parsed)" : world.error().chain();
}

TEST(WorldFile, ReadsEveryFieldOfADevice) {
  auto world = parse_world(R"({
    "adapter": true,
    "devices": [
      {"address": "c4:de:11:22:33:44", "name": "KICKR CORE 1234", "rssi": -48,
       "services": ["1826", "00001818-0000-1000-8000-00805F9B34FB"], "model": "ftms_trainer",
       "known_at_start": false, "appears_after_ms": 300, "has_properties": false,
       "power_w": 210, "cadence_rpm": 92.5, "with_cycling_power": true,
       "reject_opcodes": [5, 17], "reject_result": 3, "characteristics": ["2AD2"],
       "faults": {"connect": "link refused", "subscribe": {"2AD2": "cccd write failed"}},
       "drop_after_ms": 5000, "silent_after_ms": 2000, "write_latency_ms": 540, "response_latency_ms": 300,
       "report_period_ms": 1000, "crank_data": false},
      {"address": "D0:0D:AA:BB:CC:01", "model": "power_meter",
       "follows": {"device": "C4:DE:11:22:33:44", "scale": 0.9}}
    ]})");
  ASSERT_TRUE(world) << world.error().chain();
  const auto& d = world->devices.at(0);
  EXPECT_EQ(d.address, "C4:DE:11:22:33:44");
  EXPECT_EQ(d.name, "KICKR CORE 1234");
  EXPECT_EQ(d.rssi, -48);
  EXPECT_EQ(d.services, (std::vector<Uuid>{uuids::fitness_machine_service, uuids::cycling_power_service}));
  EXPECT_EQ(d.model, Model::ftms_trainer);
  EXPECT_FALSE(d.known_at_start);
  EXPECT_EQ(d.appears_after, std::chrono::milliseconds(300));
  EXPECT_FALSE(d.has_properties);
  EXPECT_EQ(d.power_w, 210);
  EXPECT_DOUBLE_EQ(d.cadence_rpm, 92.5);
  EXPECT_TRUE(d.with_cycling_power);
  EXPECT_EQ(d.reject_opcodes, (std::vector<std::uint8_t>{5, 17}));
  EXPECT_EQ(d.reject_result, 3);
  EXPECT_EQ(d.characteristics, std::vector<Uuid>{uuids::indoor_bike_data});
  EXPECT_EQ(d.faults.connect, "link refused");
  EXPECT_EQ(d.faults.subscribe.at(uuids::indoor_bike_data), "cccd write failed");
  EXPECT_EQ(d.drop_after, std::chrono::milliseconds(5000));
  EXPECT_EQ(d.silent_after, std::chrono::milliseconds(2000));
  EXPECT_EQ(d.write_latency, std::chrono::milliseconds(540));
  EXPECT_EQ(d.response_latency, std::chrono::milliseconds(300));
  EXPECT_EQ(d.report_period, std::chrono::milliseconds(1000));
  EXPECT_FALSE(d.crank_data);
  ASSERT_TRUE(world->devices.at(1).follows);
  EXPECT_EQ(world->devices.at(1).follows->device, "C4:DE:11:22:33:44");
  EXPECT_DOUBLE_EQ(world->devices.at(1).follows->scale, 0.9);
}

TEST(WorldFile, ReadsTheControlFaultsOfTrainers) {
  auto world = parse_world(R"({"devices": [
      {"address": "C4:DE:11:22:33:44", "model": "ftms_trainer", "refuse_control_times": 2,
       "revoke_control_after_ms": 4000, "reset_after_ms": 5000, "external_target_after_ms": 6000,
       "external_target_w": 100, "power_range": [0, 2000, 5], "features": ["simulation", "inclination"],
       "status_characteristic": false},
      {"address": "E8:FE:55:66:77:88", "model": "wahoo_trainer", "refuse_control_times": 3}]})");
  ASSERT_TRUE(world) << world.error().chain();
  const auto& ftms = world->devices.at(0);
  EXPECT_EQ(ftms.refuse_control_times, 2u);
  EXPECT_EQ(ftms.revoke_control_after, std::chrono::milliseconds(4000));
  EXPECT_EQ(ftms.reset_after, std::chrono::milliseconds(5000));
  EXPECT_EQ(ftms.external_target, (ExternalTarget{std::chrono::milliseconds(6000), 100}));
  EXPECT_EQ(ftms.power_range, (TargetRange{0, 2000, 5}));
  EXPECT_EQ(ftms.features, (TargetFeatures{false, true, false, true}));
  EXPECT_FALSE(ftms.status_characteristic);
  EXPECT_EQ(world->devices.at(1).refuse_control_times, 3u);
}

TEST(WorldFile, ReadsTheRefusalsRepeatsAndChaosOfTrainers) {
  auto world = parse_world(R"({"devices": [
      {"address": "C4:DE:11:22:33:44", "model": "ftms_trainer", "reject_opcodes": [7], "reject_result": 2,
       "reject_first_times": 3, "unanswered_opcodes": [5, 17], "late_answer_opcodes": [5], "late_answer_ms": 3500,
       "external_target_after_ms": 2000,
       "external_target_w": 100, "external_target_every_ms": 1000, "external_target_until_ms": 60000,
       "status_echo_step_w": 5, "chaos_seed": 42, "chaos_faults_per_min": 6, "chaos_until_ms": 600000,
       "faults": {"control_point": {"5": "ATT error: 0x03"}}},
      {"address": "E8:FE:55:66:77:88", "model": "wahoo_trainer", "reject_opcodes": [66], "chaos_seed": 9007199254740991,
       "chaos_faults_per_min": 0.5}]})");
  ASSERT_TRUE(world) << world.error().chain();
  const auto& ftms = world->devices.at(0);
  EXPECT_EQ(ftms.reject_opcodes, std::vector<std::uint8_t>{7});
  EXPECT_EQ(ftms.reject_result, 2);
  EXPECT_EQ(ftms.reject_first_times, 3u);
  EXPECT_EQ(ftms.unanswered_opcodes, (std::vector<std::uint8_t>{5, 17}));
  EXPECT_EQ(ftms.late_answer_opcodes, std::vector<std::uint8_t>{5});
  EXPECT_EQ(ftms.late_answer, std::chrono::milliseconds(3500));
  EXPECT_EQ(ftms.external_target, (ExternalTarget{std::chrono::milliseconds(2000), 100, std::chrono::milliseconds(1000),
                                                  std::chrono::milliseconds(60000)}));
  EXPECT_EQ(ftms.status_echo_step_w, 5);
  EXPECT_EQ(ftms.chaos, (Chaos{42, 6.0, std::chrono::milliseconds(600000)}));
  EXPECT_EQ(ftms.faults.control_point, (std::map<std::uint8_t, std::string>{{5, "ATT error: 0x03"}}));
  const auto& wahoo = world->devices.at(1);
  EXPECT_EQ(wahoo.reject_opcodes, std::vector<std::uint8_t>{66});
  EXPECT_EQ(wahoo.reject_result, std::nullopt) << "the model's own failure";
  EXPECT_EQ(wahoo.chaos, (Chaos{9007199254740991u, 0.5, std::nullopt}));
}

TEST(WorldFile, OptionalFieldsTakeTheirDefaults) {
  auto world = parse_world(R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "generic"}]})");
  ASSERT_TRUE(world) << world.error().chain();
  EXPECT_TRUE(world->adapter);
  const auto& d = world->devices.at(0);
  EXPECT_EQ(d.name, std::nullopt);
  EXPECT_EQ(d.rssi, std::nullopt);
  EXPECT_TRUE(d.known_at_start);
  EXPECT_EQ(d.appears_after, std::chrono::milliseconds(1000));
  EXPECT_TRUE(d.has_properties);
  EXPECT_EQ(d.characteristics, std::nullopt);
  EXPECT_EQ(d.drop_after, std::nullopt);
  EXPECT_EQ(d.write_latency, std::chrono::milliseconds(0));
  EXPECT_EQ(d.response_latency, std::chrono::milliseconds(0));
  EXPECT_EQ(d.report_period, std::nullopt);
  EXPECT_TRUE(d.crank_data);
  EXPECT_EQ(d.refuse_control_times, 0u);
  EXPECT_EQ(d.revoke_control_after, std::nullopt);
  EXPECT_EQ(d.reset_after, std::nullopt);
  EXPECT_EQ(d.external_target, std::nullopt);
  EXPECT_EQ(d.power_range, std::nullopt);
  EXPECT_EQ(d.features, TargetFeatures{});
  EXPECT_TRUE(d.status_characteristic);
}

TEST(WorldFile, BadFilesNameTheFieldAndTheReason) {
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"([])", "top level: expected an object"},
      {R"({"adapter": "yes"})", "adapter: expected true or false"},
      {R"({"adaptor": true})", "adaptor: unknown field"},
      {R"({"devices": {}})", "devices: expected a list"},
      {R"({"devices": [7]})", "devices[0]: expected an object"},
      {R"({"devices": [{"model": "hr_strap"}]})", "devices[0].address: missing"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF"}]})", "devices[0].model: missing"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE", "model": "hr_strap"}]})",
       "devices[0].address: expected six hex bytes separated by colons, such as C4:DE:11:22:33:44"},
      {R"({"devices": [{"address": "AA-BB-CC-DD-EE-FF", "model": "hr_strap"}]})",
       "devices[0].address: expected six hex bytes separated by colons, such as C4:DE:11:22:33:44"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "treadmill"}]})",
       "devices[0].model: unknown model 'treadmill' (expected ftms_trainer, wahoo_trainer, power_meter, "
       "csc_sensor, hr_strap or generic)"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "hr_strap", "colour": "red"}]})",
       "devices[0].colour: unknown field"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "hr_strap", "power_w": 100}]})",
       "devices[0].power_w: not a field of model hr_strap"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "hr_strap", "name": 5}]})",
       "devices[0].name: expected a text"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "hr_strap", "rssi": -48.5}]})",
       "devices[0].rssi: expected an integer"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "hr_strap", "rssi": -200}]})",
       "devices[0].rssi: must be between -128 and 127"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "hr_strap", "heart_rate_bpm": 18446744073709551615}]})",
       "devices[0].heart_rate_bpm: must be between 0 and 255"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "ftms_trainer", "power_w": 40000}]})",
       "devices[0].power_w: must be between 0 and 32767"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "csc_sensor", "cadence_rpm": -1}]})",
       "devices[0].cadence_rpm: must be between 0 and 240"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "hr_strap", "services": ["180D", "heart"]}]})",
       "devices[0].services[1]: expected a 16-bit hex number such as \"2A63\" or a full 128-bit UUID"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "hr_strap", "drop_after_ms": -5}]})",
       "devices[0].drop_after_ms: must be between 0 and 86400000"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "ftms_trainer", "reject_opcodes": [5, 300]}]})",
       "devices[0].reject_opcodes[1]: must be between 0 and 255"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "hr_strap", "faults": {"write": 1}}]})",
       "devices[0].faults.write: expected a text"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "hr_strap", "faults": {"read": "x"}}]})",
       "devices[0].faults.read: unknown field"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "hr_strap", "faults": {"subscribe": {"hr": "x"}}}]})",
       "devices[0].faults.subscribe.hr: not a characteristic UUID"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "hr_strap"},
                       {"address": "aa:bb:cc:dd:ee:ff", "model": "hr_strap"}]})",
       "devices[1].address: AA:BB:CC:DD:EE:FF is already used by devices[0]"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "power_meter", "follows": {"scale": 0.9}}]})",
       "devices[0].follows.device: missing"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "power_meter",
                        "follows": {"device": "11:22:33:44:55:66"}}]})",
       "devices[0].follows.device: no device has the address 11:22:33:44:55:66"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "power_meter",
                        "follows": {"device": "11:22:33:44:55:66"}},
                       {"address": "11:22:33:44:55:66", "model": "hr_strap"}]})",
       "devices[0].follows.device: 11:22:33:44:55:66 is not an ftms_trainer or wahoo_trainer"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "power_meter",
                        "follows": {"device": "11:22:33:44:55:66", "scale": "0.9"}}]})",
       "devices[0].follows.scale: expected a number"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "hr_strap", "report_period_ms": 0}]})",
       "devices[0].report_period_ms: must be between 10 and 60000"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "hr_strap", "response_latency_ms": 100}]})",
       "devices[0].response_latency_ms: not a field of model hr_strap"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "csc_sensor", "crank_data": false}]})",
       "devices[0].crank_data: not a field of model csc_sensor"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "ftms_trainer", "power_range": [0, 2000]}]})",
       "devices[0].power_range: expected [min, max, step] in watts"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "ftms_trainer", "power_range": [2000, 0, 5]}]})",
       "devices[0].power_range: the minimum must not exceed the maximum"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "ftms_trainer", "power_range": [0, 2000, 0]}]})",
       "devices[0].power_range[2]: must be between 1 and 65535"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "ftms_trainer", "features": ["power", "erg"]}]})",
       "devices[0].features[1]: unknown feature 'erg' (expected power, simulation, resistance or inclination)"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "ftms_trainer", "external_target_w": 100}]})",
       "devices[0].external_target_w: needs external_target_after_ms"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "ftms_trainer", "external_target_after_ms": 10}]})",
       "devices[0].external_target_after_ms: needs external_target_w"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "wahoo_trainer", "reset_after_ms": 10}]})",
       "devices[0].reset_after_ms: not a field of model wahoo_trainer"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "ftms_trainer", "external_target_every_ms": 1000}]})",
       "devices[0].external_target_every_ms: needs external_target_after_ms"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "ftms_trainer", "external_target_after_ms": 10,
                        "external_target_w": 100, "external_target_until_ms": 1000}]})",
       "devices[0].external_target_until_ms: needs external_target_every_ms"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "ftms_trainer", "external_target_after_ms": 10,
                        "external_target_w": 100, "external_target_every_ms": 10}]})",
       "devices[0].external_target_every_ms: must be between 100 and 86400000"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "wahoo_trainer", "late_answer_ms": 100}]})",
       "devices[0].late_answer_ms: needs late_answer_opcodes"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "ftms_trainer", "chaos_seed": 1}]})",
       "devices[0].chaos_seed: needs chaos_faults_per_min"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "wahoo_trainer", "chaos_faults_per_min": 1}]})",
       "devices[0].chaos_faults_per_min: needs chaos_seed"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "ftms_trainer", "chaos_until_ms": 1}]})",
       "devices[0].chaos_until_ms: needs chaos_seed"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "ftms_trainer", "chaos_seed": -1,
                        "chaos_faults_per_min": 1}]})",
       "devices[0].chaos_seed: must be between 0 and 9007199254740991"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "ftms_trainer", "chaos_seed": 1,
                        "chaos_faults_per_min": 0}]})",
       "devices[0].chaos_faults_per_min: must be between 0.01 and 600"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "ftms_trainer", "status_echo_step_w": 0}]})",
       "devices[0].status_echo_step_w: must be between 1 and 1000"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "wahoo_trainer", "status_echo_step_w": 5}]})",
       "devices[0].status_echo_step_w: not a field of model wahoo_trainer"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "ftms_trainer", "unanswered_opcodes": 5}]})",
       "devices[0].unanswered_opcodes: expected a list"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "ftms_trainer",
                        "faults": {"control_point": {"0x05": "x"}}}]})",
       "devices[0].faults.control_point.0x05: not an opcode from 0 to 255"},
      {R"({"devices": [{"address": "AA:BB:CC:DD:EE:FF", "model": "ftms_trainer",
                        "faults": {"control_point": {"256": "x"}}}]})",
       "devices[0].faults.control_point.256: not an opcode from 0 to 255"},
      {R"({"devices": [)", "invalid JSON: parse error at line 1, column 14: syntax error while parsing value - "
                            "unexpected end of input; expected '[', '{', or a literal"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.json), c.error) << c.json;
}

TEST(WorldFile, FileErrorsNameTheFile) {
  const auto missing = load_world_file("/nonexistent/world.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "virtual world file '/nonexistent/world.json': cannot read: No such file or directory");

  const auto path = std::filesystem::temp_directory_path() / "spokewire-world-file-test.json";
  std::ofstream(path) << R"({"devices": [{"address": "nope", "model": "generic"}]})";
  const auto bad = load_world_file(path.string());
  std::filesystem::remove(path);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().chain(), "virtual world file '" + path.string() +
                                     "': devices[0].address: expected six hex bytes separated by colons, "
                                     "such as C4:DE:11:22:33:44");
}

TEST(WorldFile, TheShippedExamplesAreValid) {
  const auto examples = std::filesystem::path(SPOKEWIRE_SOURCE_DIR) / "examples";
  for (const auto& [name, devices] : {std::pair{"virtual-world.json", 5u}, std::pair{"slow-trainers.json", 7u},
                                      std::pair{"control-faults.json", 8u}}) {
    auto world = load_world_file((examples / name).string());
    ASSERT_TRUE(world) << world.error().chain();
    EXPECT_EQ(world->devices.size(), devices) << name;
  }
}

}  // namespace
}  // namespace central::virt
