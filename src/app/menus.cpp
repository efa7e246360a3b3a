/*
 * Fills in the application's menus: where each stands, how many items it has and which function
 * supplies their texts. Items are numbered from 1, and the providers here answer a number outside
 * their list with an empty string. The three baud-rate lists share one provider, one place and one
 * starting item.
 */
#include "app/menus.h"

#include "common/config.h"
#include "common/text.h"

namespace mbus {

namespace {
constexpr const char *kBaudTargets[] = {"Master", "Master&Slaves", "Master&1Slave"};
constexpr const char *kModes[] = {"Unstructured", "Structured", "Data from File", "Send Data"};
constexpr const char *kStructured[] = {"VarDateiStruct", "MKII, Date",   "Date",
                                       "Date&Time",      "Primary Adr.", "Secondary Adr."};

template <size_t N> ItemProvider itemsOf(const char *const (&items)[N]) {
  // The array is captured by reference, which holds because the tables above have static storage;
  // a local array would dangle once its function returned.
  return [&items](int item) {
    return item >= 1 && item <= static_cast<int>(N) ? std::string(items[item - 1]) : std::string();
  };
}

void place(Menu &m, const char *title, int x, int y) {
  m.title = title;
  m.x = static_cast<uint8_t>(x);
  m.y = static_cast<uint8_t>(y);
  m.shadow = false;
}
} // namespace

std::string baudItemText(int item) {
  if (item < 1 || item > 8)
    return {};
  // The item number indexes kStandardRates directly, so entry 0 is never listed. Width 5 lines up
  // 300 with 38400.
  return rightAligned(kStandardRates[static_cast<size_t>(item)], 5) + " Bd";
}

void defineAppMenus(AppMenus &menus, std::span<const MenuRow> mainRows, uint16_t baudrate,
                    bool monochrome) {
  const auto count = static_cast<int>(mainRows.size());
  // The lambda copies the span, not the rows, so the table behind mainRows must stay alive as long
  // as the menu asks for texts.
  defineMenu(
      menus.main,
      [mainRows, count](int item) {
        return item >= 1 && item <= count
                   ? std::string(mainRows[static_cast<size_t>(item - 1)].text)
                   : std::string();
      },
      count, monochrome);
  place(menus.main, "Main-Menu", 2, 3);
  menus.main.footer = "Quit: <ESC>";
  menus.main.titleSeparator = true;

  defineMenu(menus.baudTarget, itemsOf(kBaudTargets), 3, monochrome);
  place(menus.baudTarget, "Baudrates", 3, 12);

  const int start = baudIndex(baudrate);
  for (Menu *m : {&menus.baudMaster, &menus.baudSlaves, &menus.baudOneSlave}) {
    defineMenu(*m, baudItemText, 8, monochrome);
    place(*m, "Baudrates", 4, 16);
    m->current = start;
  }

  defineMenu(menus.mode, itemsOf(kModes), 4, monochrome);
  place(menus.mode, "Which Mode ?", 3, 13);
  defineMenu(menus.structured, itemsOf(kStructured), 6, monochrome);
  place(menus.structured, "Structured", 3, 16);
}

} // namespace mbus
