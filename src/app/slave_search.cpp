/*
 * Runs the primary and then the secondary search over the flagged rates, collecting hits in the
 * session's slave table, which also supplies the summary counts and the report. Each phase empties
 * its two lists once, before its first rate, so results accumulate across rates. Tries and baud
 * rate are session-wide settings, so both are set again from the configuration at the end.
 */
#include "app/slave_search.h"

#include "app/layout.h"
#include "link/line_timing.h"
#include "netmgmt/primary_scan.h"
#include "netmgmt/slaves_file.h"
#include "netmgmt/wildcard_search.h"

namespace mbus {

void slaveSearch(Session &s) {
  Console &c = s.console;
  SlaveTable &t = s.slaves;
  const uint16_t former = s.config.Baudrate;
  s.state.triesInForce = 1;
  t.primaryFixed.clear();
  t.primaryVariable.clear();

  c.window(kOutLeft, kOutTop, kOutRight, kOutBottom);
  c.clearWindow();
  sendNke(s.link, kSelectedAddress);
  c.setTextColor(4);
  c.write("Adr. ID-No.  Media                   Man.  Gen.");
  c.setTextColor(0);
  // Starting one row lower keeps the column titles out of the area where results scroll.
  c.window(kOutLeft, kOutTop + 1, kOutRight, kOutBottom);
  statusBox(s.ui, 3, 9, "<Space>: Next", "", false);

  for (const uint16_t rate : flaggedSearchRates(s.config)) {
    statusBox(s.ui, 3, 4, " Search PAdr ", rightAligned(rate, 6) + " Baud  ", true);
    primaryScan(s, rate);
  }
  c.write(std::to_string(t.primaryFixed.count() + t.primaryVariable.count()) +
          " Slaves found (primary)                  ");
  c.lineEnd();
  // Counts addresses, not slaves: an entry flagged severalSlaves adds one however many answered
  // there.
  size_t shared = 0;
  for (const PrimarySlave &e : t.primaryVariable)
    shared += e.severalSlaves ? 1 : 0;
  if (shared > 0) {
    c.write(std::to_string(shared) + (shared == 1 ? " address" : " addresses") +
            " where several slaves answer");
    c.lineEnd();
  }

  t.secondaryFixed.clear();
  t.secondaryVariable.clear();
  for (const uint16_t rate : flaggedSearchRates(s.config)) {
    statusBox(s.ui, 3, 4, "Wildcard Search", rightAligned(rate, 7) + " Baud   ", true);
    wildcardSearchAtRate(s, rate);
  }
  c.write(std::to_string(t.secondaryFixed.count() + t.secondaryVariable.count()) +
          " Slaves found (secondary)                ");
  c.lineEnd();

  sendNke(s.link, kSelectedAddress);
  clearMenuRows(s.ui, 15, 25);
  c.lineEnd();
  // The whole output window again, the cursor where it stands on the screen.
  const int x = c.whereX();
  // Window rows count from 1, hence the - 1 and + 1: with the window top at kOutTop + 1, row 5
  // becomes row 6 of the full window.
  const int y = c.windowTop() + c.whereY() - 1;
  enterOutputWindow(c, {x, y - kOutTop + 1});

  s.state.triesInForce = s.config.Tries;
  s.line.setBaudRate(former);

  // The results stay in the table and on the screen whatever happens to the
  // report.
  if (auto failure = writeSlavesFile(t)) {
    c.write(std::string("Cannot write ") + kSlavesFileName + ": " + *failure);
    c.lineEnd();
  }
}

} // namespace mbus
