#pragma once
// Drives one request through the application without a socket, as the browser
// would send it (POSTs carry a JSON body and the session token); and a fixture
// over the venue simulator.
#include <gtest/gtest.h>

#include <string>

#include "app/application.hpp"
#include "app/frame.hpp"
#include "core/json.hpp"
#include "support/sim_hosts.hpp"
#include "support/testsupport.hpp"
#include "venue-sim/sim.hpp"

namespace qv::test {

struct Answer {
  int status;
  Json body;
  std::string raw;
};

inline Answer call(app::Application& app, const std::string& method, const std::string& target,
                   const Json& body = Json()) {
  app::DirectRequest request;
  request.method = method;
  request.target = target;
  request.headers = {{"Host", "127.0.0.1:0"}};
  if (method == "POST") {
    request.body = write_json(body);
    request.headers.push_back({"Content-Type", "application/json"});
    request.headers.push_back({"Content-Length", std::to_string(request.body.size())});
    request.headers.push_back({"X-Halvory-Token", app.token});
  }
  app::RecordingWriter out;
  app::drive(app, request, out);
  EXPECT_EQ(out.replies.size(), 1u);
  const app::Reply& reply = out.replies.at(0);
  return Answer{reply.status, reply.kind == app::Reply::Kind::Json ? reply.json : Json(), app::body_bytes(reply)};
}

// A fixture whose venues are the simulator's, with a scratch folder for the
// application's databases.
class SimulatedVenues : public ::testing::Test {
 protected:
  sim::Simulator simulator;
  SimHosts hosts{simulator};
  TempDir dir;
};

}  // namespace qv::test
