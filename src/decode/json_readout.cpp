#include "decode/json_readout.h"

#include "common/hex.h"
#include "decode/cp437.h"
#include "decode/header_fields.h"
#include "decode/readout.h"

namespace mbus {

namespace {

const char *jsonBool(bool b) { return b ? "true" : "false"; }

class CollectRecords : public RecordWalkHooks {
public:
  std::vector<DataRecord> records;
  void afterRecord(int, const DataRecord &record, TextOutput &) override {
    records.push_back(record);
  }
};

} // namespace

std::string jsonText(std::string_view text) {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  // Every byte maps to a visible character, so only quote and backslash need
  // escaping.
  std::string out = "\"";
  for (char c : cp437ToUtf8(text)) {
    if (c == '"' || c == '\\')
      out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string readoutJson(const Telegram &rx, const JsonAnswer &answer, const Config &config) {
  std::string j = "{\"kind\":" + jsonText(answerKindName(answer.kind)) + ",\"frameErrors\":[";
  bool first = true;
  for (std::string_view text : answer.frameErrors) {
    j += first ? "" : ",";
    j += jsonText(text);
    first = false;
  }
  j += "]";
  if (answer.trustworthy && answer.kind == AnswerKind::RSP_UD) {
    j += ",\"ciField\":" + jsonText(byteToHex(rx.at(7)));
    j += ",\"status\":" + jsonText(statusText(rx));
    j += ",\"id\":" + jsonText(idNumberText(rx));
    j += ",\"manufacturer\":" + jsonText(manufacturerText(rx));
    j += ",\"version\":" + jsonText(versionText(rx));
    j += ",\"medium\":" + jsonText(mediumText(rx));
    j += ",\"accessNumber\":" + jsonText(accessNumberText(rx));
    if (isFixedStructure(rx)) {
      j += ",\"counters\":[";
      for (int k = 1; k <= 2; ++k) {
        std::string value, unit;
        fixedCounterText(rx, k, value, unit);
        j += k == 1 ? "" : ",";
        j += "{\"value\":" + jsonText(value) + ",\"unit\":" + jsonText(unit) + "}";
      }
      j += "]";
    } else if (isVariableStructure(rx)) {
      CollectRecords hooks;
      StringOutput ignored;
      WalkResult walk = writeRecords(ignored, rx, config, hooks);
      j += ",\"records\":[";
      for (size_t i = 0; i < hooks.records.size(); ++i) {
        const DataRecord &r = hooks.records[i];
        j += i ? "," : "";
        j += "{\"storageNumber\":" + std::to_string(r.storageNumber) +
             ",\"tariff\":" + std::to_string(r.tariff) +
             ",\"subunit\":" + std::to_string(r.subunit) +
             ",\"allStorage\":" + jsonBool(r.allStorage) +
             ",\"allTariffs\":" + jsonBool(r.allTariffs) +
             ",\"allSubunits\":" + jsonBool(r.allSubunits) +
             ",\"function\":" + jsonText(r.functionText) +
             ",\"quantity\":" + jsonText(r.quantityText) + ",\"value\":" + jsonText(r.valueText) +
             ",\"unit\":" + jsonText(r.unitText) + "}";
      }
      j += "]";
      const auto &w = walk.walk;
      j += ",\"manufacturerData\":" + jsonText(w.manufacturerDataHead + w.manufacturerDataTail);
      j += std::string(",\"moreRecordsFollow\":") + jsonBool(w.moreRecordsFollow);
      j += std::string(",\"overrun\":") + jsonBool(w.overrun);
    }
  }
  j += "}";
  return j;
}

} // namespace mbus
