#include "spokewire/protocol/state_text.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

namespace spokewire {
namespace {

using nlohmann::json;

TEST(StateText, NewBridgeIsInSimulationAtGradeZeroWithoutTrainer) {
  StateReport report;
  report.weight_kg = 85.0f;
  EXPECT_EQ(state_text(report),
            R"({"connecting":null,"erg_watts":null,"grade":0.0,"mode":"sim","scanning":false,"sim_power":0,"stale":[],)"
            R"("t":"state","trainer":null,"weight_kg":85.0})");
}

TEST(StateText, ErgWithAGrantedTrainerThatConfirmedIt) {
  trainer::ControlStatus control;
  control.control = trainer::ControlState::granted;
  control.confirmed = trainer::Erg{200};
  control.power_range = trainer::PowerRange{0, 2000, 1};
  StateReport report;
  report.mode = trainer::Erg{200};
  report.weight_kg = 72.0f;
  report.sim_power = 150;
  report.trainer = TrainerReport{"C4:DE:11:22:33:44", "KICKR CORE 1234", trainer::ControlProtocol::Ftms, control};
  EXPECT_EQ(state_text(report),
            R"({"connecting":null,"erg_watts":200,"grade":null,"mode":"erg","scanning":false,"sim_power":150,"stale":[],)"
            R"("t":"state","trainer":{"confirmed":{"erg_watts":200,"grade":null,"mode":"erg"},"control":"granted",)"
            R"("id":"C4:DE:11:22:33:44","name":"KICKR CORE 1234","offers":["erg","grade"],)"
            R"("power_range":[0,2000,1],"protocol":"ftms"},"weight_kg":72.0})");
}

// What a trainer did not say, or does not take, is null or left out; a
// weight that is not finite is null, as every float the bridge sends.
TEST(StateText, RefusedTrainerWithoutRangeOrErgWhileConnectingAnother) {
  trainer::ControlStatus control;
  control.control = trainer::ControlState::refused;
  control.offers_erg = false;
  StateReport report;
  report.mode = trainer::Sim{4.5f};
  report.weight_kg = std::numeric_limits<float>::infinity();
  report.trainer = TrainerReport{"E8:FE:55:66:77:88", "SNAP", trainer::ControlProtocol::Wahoo, control};
  report.connecting = "KICKR";
  report.scanning = true;
  report.stale = {.power = true, .cadence = false, .heart_rate = true, .speed = true};
  const auto message = json::parse(state_text(report));
  EXPECT_EQ(message["mode"], "sim");
  EXPECT_EQ(message["grade"], 4.5);
  EXPECT_TRUE(message["erg_watts"].is_null());
  EXPECT_TRUE(message["weight_kg"].is_null());
  EXPECT_EQ(message["connecting"], "KICKR");
  EXPECT_EQ(message["scanning"], true);
  EXPECT_EQ(message["stale"], json::array({"power", "heart_rate", "speed"}));
  const auto& trainer = message["trainer"];
  EXPECT_EQ(trainer["control"], "refused");
  EXPECT_EQ(trainer["protocol"], "wahoo");
  EXPECT_TRUE(trainer["confirmed"].is_null());
  EXPECT_TRUE(trainer["power_range"].is_null());
  EXPECT_EQ(trainer["offers"], json::array({"grade"}));
}

}  // namespace
}  // namespace spokewire
