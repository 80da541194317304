/*
 * Starts a connection over the simulated chip from a configuration file written into the test's
 * own temporary directory. It sets the device up only when the IAP firmware runs. On destruction
 * the connection is released first, then the shared link state is reset.
 */
#include "tests/connection/sim_connection.h"

#include "chiplink/linkstate.h"

namespace morvane::testing {

SimConnection::SimConnection(const Settings& sim, const std::string& devices) {
  config_ = dir_.File("Morvane.ini");
  test::WriteFile(config_, "[I2C]\nAdapter=sim\n\n[DEVICE]\n" + devices);
  BackendOptions options;
  options.configFile = config_;
  options.adapter = "sim";
  options.simSettings = sim;
  connection_ = std::make_unique<Connection>(options);
  connection_->StartLink();
  if (connection_->IapRunning()) connection_->SetUpDevice();
}

SimConnection::~SimConnection() {
  connection_.reset();
  ResetLinkState();
}

}  // namespace morvane::testing
