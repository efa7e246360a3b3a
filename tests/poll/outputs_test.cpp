// The outputs into files (JSON Lines, CSV) and the MQTT queue's journal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "poll/file_outputs.h"
#include "poll/message_queue.h"
#include "poll/mqtt_output.h"

namespace mbus {
namespace {

namespace fs = std::filesystem;

// Gives each test a directory of its own, in which the outputs and the message queue write files
// that the test reads back. A writer stands in an inner block where its destructor has to close
// the file before the next step, and opening the same path again plays a second run. What the
// objects report is gathered in reports, so a test can also check that nothing was said. The
// discovery test needs no files and shares only heatReading() with the others.
class Scratch : public ::testing::Test {
protected:
  void SetUp() override {
    static int n = 0;
    // The process id and the counter keep both parallel test programs and the tests of one program
    // apart.
    dir_ = fs::temp_directory_path() /
           ("mbus-poll-out-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string &name) const { return (dir_ / name).string(); }
  // A file that is missing reads as an empty string, the same as an empty file.
  std::string read(const std::string &name) const {
    std::ifstream in(dir_ / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  Reporter keep() {
    return [this](const std::string &l) { reports.push_back(l); };
  }
  fs::path dir_;
  std::vector<std::string> reports;
};

// Holds the awkward cases for the writers: a comma in the meter's name, a record whose number is
// null (426C), and a value with both quotes and a comma in it (0413).
Reading heatReading() {
  Reading r;
  r.bus = "riser 1";
  r.meter = "flat, 1";
  r.address = "1";
  r.seq = 7;
  r.unixMillis = 1'766'700'000'123; // 2025-12-25T22:00:00.123Z
  r.clean = true;
  r.readout = *parseJson(
      R"({"address":"1","kind":"RSP_UD","manufacturer":"DEM","version":"01","medium":"Heat outlet",)"
      R"("records":[{"telegram":1,"key":"0406","storageNumber":0,"tariff":0,"subunit":0,)"
      R"("function":"instant.","quantity":"energy","value":"12345","unit":"kWh","number":12345000,)"
      R"("exponent":3,"siUnit":"Wh"},{"telegram":2,"key":"426C","storageNumber":1,"tariff":0,)"
      R"("subunit":0,"function":"instant.","quantity":"time point","value":"31.12.`23","unit":"",)"
      R"("number":null,"exponent":0,"siUnit":""},{"telegram":1,"key":"0413","storageNumber":0,)"
      R"("tariff":0,"subunit":0,"function":"instant.","quantity":"volume","value":"\"1,5\"",)"
      R"("unit":"l","number":1.5,"exponent":-3,"siUnit":"m^3"}],"errors":[]})");
  return r;
}

TEST_F(Scratch, JsonLinesAndCsvOfAReadingAndAFailure) {
  // clean and readout keep their defaults, which come out as false and null in the JSON line
  // below.
  Reading failed;
  failed.bus = "riser 1";
  failed.meter = "water";
  failed.address = "12345678FFFFFFFF@9600";
  failed.seq = 3;
  failed.unixMillis = 1'766'700'000'000;
  failed.error = "port down: tcp://gw:1: Connection refused";
  {
    // Both outputs end with this block, so their files are closed before they are read.
    JsonLinesOutput jsonl(path("r.jsonl"), keep());
    CsvOutput csv(path("r.csv"), keep());
    ASSERT_TRUE(jsonl.ok() && csv.ok());
    for (const Reading &r : {heatReading(), failed}) {
      jsonl.reading(r);
      csv.reading(r);
    }
  }
  std::istringstream lines(read("r.jsonl"));
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  auto first = parseJson(line);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->find("time")->text(), "2025-12-25T22:00:00.123Z");
  EXPECT_EQ(first->find("bus")->text(), "riser 1");
  EXPECT_EQ(first->find("seq")->text(), "7");
  // The readout must pass through unchanged, down to the order of its keys.
  EXPECT_EQ(first->find("readout")->dump(), heatReading().readout.dump());
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, R"({"time":"2025-12-25T22:00:00.000Z","bus":"riser 1","meter":"water",)"
                  R"("address":"12345678FFFFFFFF@9600","seq":3,"clean":false,)"
                  R"("error":"port down: tcp://gw:1: Connection refused","readout":null})");

  // A reading gives one row per record, with its own fields repeated in each; a failure gives a
  // single row with the record's columns empty and the error last. Only fields with a comma or a
  // quote are quoted, and inner quotes are doubled: "1,5" with its quotes becomes """1,5""". A
  // null number is an empty field.
  EXPECT_EQ(read("r.csv"),
            std::string(CsvOutput::header()) +
                "2025-12-25T22:00:00.123Z,riser 1,\"flat, 1\",1,7,true,1,0406,0,0,0,instant.,"
                "energy,12345000,3,Wh,12345,kWh,\r\n"
                "2025-12-25T22:00:00.123Z,riser 1,\"flat, 1\",1,7,true,2,426C,1,0,0,instant.,"
                "time point,,0,,31.12.`23,,\r\n"
                "2025-12-25T22:00:00.123Z,riser 1,\"flat, 1\",1,7,true,1,0413,0,0,0,instant.,"
                "volume,1.5,-3,m^3,\"\"\"1,5\"\"\",l,\r\n"
                "2025-12-25T22:00:00.000Z,riser 1,water,12345678FFFFFFFF@9600,3,false,,,,,,,,,,,,,"
                "port down: tcp://gw:1: Connection refused\r\n");
  // A second run appends, without a second header.
  {
    CsvOutput csv(path("r.csv"), keep());
    csv.reading(failed);
  }
  const std::string all = read("r.csv");
  EXPECT_EQ(all.find("time,bus"), 0u);
  // The search starts at 1 to pass over the header at 0, so any hit would be a second one.
  EXPECT_EQ(all.find("time,bus", 1), std::string::npos);
  EXPECT_TRUE(reports.empty());
}

TEST_F(Scratch, AFileThatCannotBeWrittenIsSaidOnce) {
  // The constructor does not throw on a path it cannot open; ok() and error() tell. Nothing is
  // reported either, as the count of one below covers both outputs.
  JsonLinesOutput bad(path("no/such/dir/r.jsonl"), keep());
  EXPECT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("No such file or directory"), std::string::npos);
  // /dev/full opens like any file but fails each write with "No space left on device", so the
  // error comes only after ok() was true.
  JsonLinesOutput full("/dev/full", keep());
  ASSERT_TRUE(full.ok());
  full.reading(heatReading());
  full.reading(heatReading());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "/dev/full: write failed: No space left on device");
}

// The id is given as 0 because push() numbers the messages itself.
std::vector<QueuedMessage> one(const std::string &topic, const std::string &payload) {
  return {{0, topic, payload, true}};
}

TEST_F(Scratch, TheJournalKeepsWhatTheBrokerHasNotAcknowledged) {
  const std::string journal = path("queue");
  {
    MessageQueue q(100, journal, keep());
    std::string why;
    ASSERT_TRUE(q.open(why)) << why;
    // The payload holds a backslash and an n, not a line break; these and the quotes must come
    // back from the journal unchanged.
    q.push(one("a/1", "{\"x\":\"line\\nend\"}"));
    q.push(one("a/2", "two"));
    // Two messages in one push take two ids, 3 and 4.
    q.push({{0, "a/3", "three", false}, {0, "a/4", "four", true}});
    // Acknowledged out of order: 1 still waits, so 1, 3 and 4 are left.
    q.done(2);
    // The second argument names ids to pass over: of 1, 3 and 4 this leaves 3 and 4.
    auto f = q.front(10, {1});
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].topic, "a/3");
  }
  // A crash in the middle of a line leaves a torn last line.
  { std::ofstream(journal, std::ios::app) << "+9 1 \"a/9\" \"cut"; }
  // The first queue is gone by now, so all that this one knows comes from the file.
  MessageQueue again(100, journal, keep());
  std::string why;
  ASSERT_TRUE(again.open(why)) << why;
  auto f = again.front(10, {});
  // 1, 3 and 4 come back; 2 was done, and the torn line is ignored rather than making open() fail.
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].payload, "{\"x\":\"line\\nend\"}");
  EXPECT_EQ(f[1].topic, "a/3");
  EXPECT_FALSE(f[1].retain);
  EXPECT_EQ(f[2].topic, "a/4");
  // New messages take ids after the old ones.
  again.push(one("a/5", "five"));
  // Ids 1 to 4 were given out, so the next is 5; the torn line's 9 does not count, or this would
  // be 10.
  EXPECT_EQ(again.front(10, {}).back().id, 5u);
  // The journal was written anew at open: only what waits is in it.
  EXPECT_EQ(read("queue").find("\"a/2\""), std::string::npos);
}

TEST_F(Scratch, AFullQueueDropsTheOldestAndSaysSo) {
  MessageQueue q(3, "", keep());
  std::string why;
  ASSERT_TRUE(q.open(why));
  // Six messages into a queue for three: 1 to 3 fall out and 4 to 6 stay.
  for (int i = 1; i <= 6; ++i)
    q.push(one("t/" + std::to_string(i), "p"));
  auto f = q.front(10, {});
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].topic, "t/4");
  EXPECT_EQ(q.dropped(), 3u);
  // Reported at the first drop and at the second (a power of two).
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], "MQTT queue full (3 messages): 1 oldest message(s) dropped so far");
}

TEST(Discovery, OneSensorPerNumericRecordOnTheMetersTopic) {
  MqttSettings s;
  s.topic = "mbus/{bus}/{meter}";
  s.discovery = true;
  const auto messages = discoveryMessages(s, heatReading());
  ASSERT_EQ(messages.size(), 2u); // the date has no number
  // Characters that do not fit the id become one underscore each: the comma and the space in
  // "flat, 1" give the two in flat__1.
  EXPECT_EQ(messages[0].first, "homeassistant/sensor/mbus_riser_1_flat__1_0406/config");
  auto c = parseJson(messages[0].second);
  ASSERT_TRUE(c);
  // Unlike the id, the state topic keeps the names as they are, since it must match the topic the
  // readings are published on.
  EXPECT_EQ(c->find("state_topic")->text(), "mbus/riser 1/flat, 1");
  // Wh and not the meter's kWh, because the template below takes number, which is 12345000 for
  // 12345 kWh.
  EXPECT_EQ(c->find("unit_of_measurement")->text(), "Wh");
  EXPECT_EQ(c->find("device_class")->text(), "energy");
  EXPECT_EQ(c->find("state_class")->text(), "total_increasing");
  EXPECT_EQ(c->find("value_template")->text(),
            "{{ (value_json.readout.records | selectattr('key', 'equalto', '0406') | first)"
            ".number }}");
  // The topic that carries "online" and "offline", so the sensor follows the poller's state.
  EXPECT_EQ(c->find("availability_topic")->text(), "mbus/poller/state");
  EXPECT_EQ(c->find("device")->find("manufacturer")->text(), "DEM");
  auto v = parseJson(messages[1].second);
  // The readout's m^3 is turned into the sign m³ here.
  EXPECT_EQ(v->find("unit_of_measurement")->text(), "m³");
  EXPECT_EQ(v->find("device_class")->text(), "volume");
  Reading failed = heatReading();
  // The records are still all there; clean alone decides that nothing is announced.
  failed.clean = false;
  EXPECT_TRUE(discoveryMessages(s, failed).empty());
}

} // namespace
} // namespace mbus
