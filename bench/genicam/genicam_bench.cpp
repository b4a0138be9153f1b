// Node map speed: loading a 1 MB description file (target under 50 ms) and a cached
// integer read (target under 200 ns).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/common/Descriptions.h"
#include "genicam/GenApi.h"

namespace {

// A port over a flat 64 KiB block.
class CFlatPort : public GenApi::IPort {
public:
    // Only the low 16 address bits count, so 0xA004 and 0x1A004 reach the same byte. The length is
    // not checked against the block.
    void Read(void* pBuffer, int64_t Address, int64_t Length) override {
        std::memcpy(pBuffer, m_memory + (Address & 0xFFFF), static_cast<size_t>(Length));
    }
    void Write(const void* pBuffer, int64_t Address, int64_t Length) override {
        std::memcpy(m_memory + (Address & 0xFFFF), pBuffer, static_cast<size_t>(Length));
    }
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }

private:
    // The 16 spare bytes let an access that starts near the top run past 0xFFFF: from that last
    // offset, 17 bytes still fit.
    uint8_t m_memory[0x10000 + 16] = {};
};

void BM_LoadDescription1MB(benchmark::State& state) {
    // Generated once outside the loop, so producing the text is not timed.
    const std::string xml = benchcommon::GenerateDescription(1 << 20);
    for (auto _ : state) {
        // A new map for each pass makes every load start from nothing; destroying it is timed as
        // well.
        GenApi::CNodeMapRef map;
        map._LoadXMLFromString(xml);
        benchmark::DoNotOptimize(map._GetNode("Root"));
    }
    // Loaded once more outside the timing, only to count the nodes.
    GenApi::CNodeMapRef map;
    map._LoadXMLFromString(xml);
    GenApi::node_vector nodes;
    map._GetNodes(nodes);
    state.counters["bytes"] = static_cast<double>(xml.size());
    state.counters["nodes"] = static_cast<double>(nodes.size());
}
BENCHMARK(BM_LoadDescription1MB)->Unit(benchmark::kMillisecond);

// Width goes through a big-endian register at 0xA004, and Payload is computed from it: a width of
// 640 gives 640 * 640 * 2 = 819200.
const char* kSmallDescription = R"(<RegisterDescription>
<Port Name="Device"/>
<Integer Name="TLParamsLocked"><Value>0</Value></Integer>
<Integer Name="Width"><pValue>WidthReg</pValue><Min>16</Min><Max>4096</Max><Inc>16</Inc>
  <pIsLocked>TLParamsLocked</pIsLocked></Integer>
<IntReg Name="WidthReg"><Address>0xA004</Address><Length>4</Length><AccessMode>RW</AccessMode>
  <pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
<IntSwissKnife Name="Payload"><pVariable Name="W">Width</pVariable><Formula>W*W*2</Formula>
</IntSwissKnife>
</RegisterDescription>)";

void BM_CachedIntegerRead(benchmark::State& state) {
    // Declared before the map, so it outlives the map that is connected to its address.
    CFlatPort port;
    GenApi::CNodeMapRef map;
    map._LoadXMLFromString(kSmallDescription);
    map._Connect(&port);
    GenApi::CIntegerPtr width = map._GetNode("Width");
    // 640 is within 16 to 4096 and on the step of 16, and the lock node holds 0.
    width->SetValue(640);
    for (auto _ : state) {
        benchmark::DoNotOptimize(width->GetValue());
    }
}
BENCHMARK(BM_CachedIntegerRead);

void BM_CachedFormulaRead(benchmark::State& state) {
    CFlatPort port;
    GenApi::CNodeMapRef map;
    map._LoadXMLFromString(kSmallDescription);
    map._Connect(&port);
    GenApi::CIntegerPtr payload = map._GetNode("Payload");
    for (auto _ : state) {
        benchmark::DoNotOptimize(payload->GetValue());
    }
}
BENCHMARK(BM_CachedFormulaRead);

void BM_IntegerWrite(benchmark::State& state) {
    CFlatPort port;
    GenApi::CNodeMapRef map;
    map._LoadXMLFromString(kSmallDescription);
    map._Connect(&port);
    GenApi::CIntegerPtr width = map._GetNode("Width");
    // Steps through the 256 valid widths 16, 32 and so on to 4096, then starts again, so each
    // write is in range and differs from the one before.
    int64_t value = 16;
    for (auto _ : state) {
        width->SetValue(value);
        value = value == 4096 ? 16 : value + 16;
    }
}
BENCHMARK(BM_IntegerWrite);

}  // namespace
