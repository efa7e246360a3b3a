/*
 * Each wrapper bundles the session's link, slave table and a console adapter into a Network;
 * passing that selects the netmgmt overload instead of recursing.
 */
#include "app/session.h"

#include "netmgmt/primary_scan.h"
#include "netmgmt/wildcard_search.h"

namespace mbus {

void primaryScan(Session &s, uint16_t rate) {
  ConsoleScanOutput out(s.console);
  Network net{s.link, s.slaves, out};
  primaryScan(net, rate);
}

void wildcardSearchAtRate(Session &s, uint16_t rate) {
  ConsoleScanOutput out(s.console);
  Network net{s.link, s.slaves, out};
  wildcardSearchAtRate(net, rate);
}

} // namespace mbus
