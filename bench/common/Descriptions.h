// Generated description files for the benchmarks.
#pragma once

#include <string>

namespace benchcommon {

// A description of about `bytes` bytes in the shape cameras ship: categories of features,
// each an Integer over a big-endian register, with enumerations, converters and formulas.
inline std::string GenerateDescription(size_t bytes) {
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

// About `bytes` bytes with about one feature per 200 bytes, the density of large camera
// descriptions: groups of integers over registers, floats, enumerations and booleans.
inline std::string GenerateFeatureDescription(size_t bytes) {
    std::string xml =
        R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Bench" VendorName="Lumenar" SchemaMajorVersion="1"
    SchemaMinorVersion="1" SchemaSubMinorVersion="0"
    xmlns="http://www.genicam.org/GenApi/Version_1_1">
<Port Name="Device"/>
)";
    std::string root = "<Category Name=\"Root\">";
    for (int group = 0; xml.size() + root.size() < bytes; ++group) {
        const std::string g = std::to_string(group);
        root += "<pFeature>G" + g + "</pFeature>";
        std::string category = "<Category Name=\"G" + g + "\">";
        for (int i = 0; i < 24; ++i) {
            const std::string n = "F" + g + "_" + std::to_string(i);
            category += "<pFeature>" + n + "</pFeature>";
            if (i < 12) {
                xml += "<Integer Name=\"" + n + "\"><ToolTip>Integer " + n + "</ToolTip><pValue>" +
                       n + "R</pValue><Min>0</Min><Max>4095</Max></Integer>\n<IntReg Name=\"" +
                       n + "R\"><Address>" + std::to_string((group * 96 + i * 4) & 0xFFFC) +
                       "</Address><Length>4</Length><AccessMode>RW</AccessMode>"
                       "<pPort>Device</pPort></IntReg>\n";
            } else if (i < 18) {
                xml += "<Float Name=\"" + n + "\"><ToolTip>Float " + n +
                       "</ToolTip><Value>1.5</Value><Min>0</Min><Max>10</Max></Float>\n";
            } else if (i < 21) {
                xml += "<Enumeration Name=\"" + n + "\"><EnumEntry Name=\"A\"><Value>0</Value>"
                       "</EnumEntry><EnumEntry Name=\"B\"><Value>1</Value></EnumEntry>"
                       "<Value>1</Value></Enumeration>\n";
            } else {
                xml += "<Boolean Name=\"" + n + "\"><ToolTip>Switch " + n +
                       "</ToolTip><Value>1</Value></Boolean>\n";
            }
        }
        xml += category + "</Category>\n";
    }
    return xml + root + "</Category>\n</RegisterDescription>\n";
}

}  // namespace benchcommon
