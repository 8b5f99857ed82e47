// Arbitrary bytes through the BER-TLV walker under each set of rules, checking that every item and every partial
// item lies inside the data, that offsets only grow, and that the walk ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/BerTlv.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void walkAll(std::span<const uint8_t> data, platform::BerTlvRules rules, int depth) {
  const uint8_t* const begin = data.data();
  const uint8_t* const end = begin + data.size();
  auto inside = [&](std::span<const uint8_t> s) { return s.empty() || (s.data() >= begin && s.data() + s.size() <= end); };
  platform::BerTlvWalker walker(data, rules);
  size_t last = 0;
  for (size_t steps = 0;; ++steps) {
    check(steps <= data.size());  // each step takes at least one byte
    const auto step = walker.next();
    if (step.isEnd()) break;
    check(step.item.offset >= last && step.item.offset < data.size());
    check(inside(step.item.tag) && inside(step.item.value));
    check(step.item.value.size() <= step.item.length || step.isError());
    last = step.item.offset + 1;
    if (step.isError()) {
      check(step.errorOffset <= data.size());
      check(walker.next().isEnd());
      break;
    }
    check(step.item.value.size() == step.item.length);
    check(inside(step.item.whole()));
    if (step.item.isConstructed() && depth < 4) walkAll(step.item.value, rules, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  walkAll(input, {}, 0);
  walkAll(input, {platform::BerLengthForm::halvekReader}, 0);
  walkAll(input, {platform::BerLengthForm::strict, 4, 3}, 0);
  platform::ByteReader reader(input);
  while (!reader.atEnd()) check(!platform::readBerTag(reader).bytes.empty());
  return 0;
}
