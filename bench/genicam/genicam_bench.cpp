// Node map speed: loading a 1 MB description file (target under 50 ms) and a cached
// integer read (target under 200 ns).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "genicam/GenApi.h"

namespace {

// A port over a flat 64 KiB block.
class CFlatPort : public GenApi::IPort {
public:
    void Read(void* pBuffer, int64_t Address, int64_t Length) override {
        std::memcpy(pBuffer, m_memory + (Address & 0xFFFF), static_cast<size_t>(Length));
    }
    void Write(const void* pBuffer, int64_t Address, int64_t Length) override {
        std::memcpy(m_memory + (Address & 0xFFFF), pBuffer, static_cast<size_t>(Length));
    }
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }

private:
    uint8_t m_memory[0x10000 + 16] = {};
};

// A description of about `bytes` bytes in the shape cameras ship: categories of features,
// each an Integer over a big-endian register, with enumerations, converters and formulas.
std::string GenerateDescription(size_t bytes) {
    std::string xml =
        R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Bench" VendorName="Lumenar" SchemaMajorVersion="1"
    SchemaMinorVersion="1" SchemaSubMinorVersion="0"
    xmlns="http://www.genicam.org/GenApi/Version_1_1">
<Port Name="Device"/>
<Integer Name="TLParamsLocked"><Value>0</Value></Integer>
)";
    std::string root = "<Category Name=\"Root\">";
    for (int group = 0; xml.size() + root.size() < bytes; ++group) {
        std::string g = std::to_string(group);
        std::string category =
            "<Category Name=\"Group" + g + "\"><ToolTip>Features of group " + g + "</ToolTip>";
        root += "<pFeature>Group" + g + "</pFeature>";
        for (int i = 0; i < 8; ++i) {
            std::string n = g + "_" + std::to_string(i);
            std::string address = std::to_string((group * 64 + i * 8) & 0xFFF0);
            category += "<pFeature>Feature" + n + "</pFeature>";
            xml += "<Integer Name=\"Feature" + n +
                   "\" NameSpace=\"Custom\"><ToolTip>An integer feature used to measure how "
                   "fast descriptions load</ToolTip><Description>Generated feature " +
                   n + "</Description><pValue>Feature" + n +
                   "Reg</pValue><Min>0</Min><Max>65535</Max><Inc>1</Inc>"
                   "<pIsLocked>TLParamsLocked</pIsLocked></Integer>\n"
                   "<IntReg Name=\"Feature" +
                   n + "Reg\"><Address>" + address +
                   "</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>"
                   "<Cachable>WriteThrough</Cachable><Sign>Unsigned</Sign>"
                   "<Endianess>BigEndian</Endianess></IntReg>\n";
        }
        xml += "<Enumeration Name=\"Mode" + g + "\"><ToolTip>Mode of group " + g + "</ToolTip>";
        for (int e = 0; e < 6; ++e) {
            xml += "<EnumEntry Name=\"Mode" + std::to_string(e) + "\"><Value>" + std::to_string(e) +
                   "</Value></EnumEntry>";
        }
        xml += "<pValue>Feature" + g + "_0</pValue></Enumeration>\n";
        xml += "<IntSwissKnife Name=\"Sum" + g + "\"><pVariable Name=\"A\">Feature" + g +
               "_1</pVariable><pVariable Name=\"B\">Feature" + g +
               "_2</pVariable><Formula>(A + B) * 2 - (A &gt;&gt; 1)</Formula></IntSwissKnife>\n";
        xml += "<Converter Name=\"Scaled" + g +
               "\"><FormulaTo>FROM * 10</FormulaTo>"
               "<FormulaFrom>TO / 10</FormulaFrom><pValue>Feature" +
               g + "_3</pValue></Converter>\n";
        category += "<pFeature>Mode" + g + "</pFeature><pFeature>Sum" + g +
                    "</pFeature><pFeature>Scaled" + g + "</pFeature></Category>\n";
        xml += category;
    }
    return xml + root + "</Category>\n</RegisterDescription>\n";
}

void BM_LoadDescription1MB(benchmark::State& state) {
    const std::string xml = GenerateDescription(1 << 20);
    for (auto _ : state) {
        GenApi::CNodeMapRef map;
        map._LoadXMLFromString(xml);
        benchmark::DoNotOptimize(map._GetNode("Root"));
    }
    GenApi::CNodeMapRef map;
    map._LoadXMLFromString(xml);
    GenApi::node_vector nodes;
    map._GetNodes(nodes);
    state.counters["bytes"] = static_cast<double>(xml.size());
    state.counters["nodes"] = static_cast<double>(nodes.size());
}
BENCHMARK(BM_LoadDescription1MB)->Unit(benchmark::kMillisecond);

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
    CFlatPort port;
    GenApi::CNodeMapRef map;
    map._LoadXMLFromString(kSmallDescription);
    map._Connect(&port);
    GenApi::CIntegerPtr width = map._GetNode("Width");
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
    int64_t value = 16;
    for (auto _ : state) {
        width->SetValue(value);
        value = value == 4096 ? 16 : value + 16;
    }
}
BENCHMARK(BM_IntegerWrite);

}  // namespace
