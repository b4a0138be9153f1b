#include "tools/vcam/CameraDevice.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "tools/vcam/CameraRegisters.h"
#include "tools/vcam/DescriptionFile.h"

namespace vcam {

namespace bs = gvcp::bootstrap;
using gvcp::GEV_STATUS_ACCESS_DENIED;
using gvcp::GEV_STATUS_BAD_ALIGNMENT;
using gvcp::GEV_STATUS_INVALID_HEADER;
using gvcp::GEV_STATUS_INVALID_PARAMETER;
using gvcp::GEV_STATUS_NOT_IMPLEMENTED;
using gvcp::GEV_STATUS_SUCCESS;
using gvcp::GEV_STATUS_WRITE_PROTECT;

namespace {

constexpr uint32_t kSpecVersionMajor = 1;
constexpr uint32_t kSpecVersionMinor = 2;
constexpr char kManufacturer[] = "VORN";
constexpr char kDeviceVersion[] = "1.0.0";
constexpr char kManufacturerInfo[] = "Lumenar Suite virtual GigE Vision camera";
constexpr char kSecondUrl[] = "File:VirtualCamera.xml";

constexpr uint32_t kGvcpCapability =
    gvcp::GVCP_CAP_USER_DEFINED_NAME | gvcp::GVCP_CAP_SERIAL_NUMBER |
    gvcp::GVCP_CAP_HEARTBEAT_DISABLE | gvcp::GVCP_CAP_LINK_SPEED | gvcp::GVCP_CAP_CCP_APPLICATION |
    gvcp::GVCP_CAP_EVENTDATA | gvcp::GVCP_CAP_EVENT | gvcp::GVCP_CAP_PACKETRESEND |
    gvcp::GVCP_CAP_WRITEMEM | gvcp::GVCP_CAP_CONCATENATION;
constexpr uint32_t kSourcePortSupported = 0x80000000;  // SCSP / MCSP registers present
constexpr uint32_t kTimestampFrequency = 1000000000;   // ticks of 1 ns
constexpr uint32_t kMinHeartbeatTimeoutMs = 500;
constexpr uint32_t kLinkSpeedMbps = 1000;

constexpr uint32_t kMinPacketSize = 576;
constexpr uint32_t kMaxPacketSize = 9000;
constexpr uint32_t kDefaultPacketSize = 1500;
constexpr uint32_t kDefaultMessageTimeoutMs = 300;
constexpr uint32_t kDefaultMessageRetries = 3;

constexpr uint32_t kMinWidth = 16;
constexpr uint32_t kWidthStep = 4;
constexpr uint32_t kMinHeight = 2;
constexpr uint32_t kHeightStep = 2;
constexpr uint32_t kMaxGainRaw = 480;
constexpr uint32_t kMaxBalanceRatioRaw = 8000;
constexpr uint32_t kUnitBalanceRatioRaw = 1000;
constexpr uint32_t kUnitWhiteBalance = 0x4000;
constexpr uint32_t kTemperatureRaw = 400;
constexpr uint32_t kMaxFrameCount = 65535;

constexpr uint32_t kSupportedFormats[] = {
    gvsp::PIX_MONO8,       gvsp::PIX_MONO12_PACKED, gvsp::PIX_MONO16, gvsp::PIX_BAYGR8,
    gvsp::PIX_BAYRG8,      gvsp::PIX_BAYGB8,        gvsp::PIX_BAYBG8, gvsp::PIX_BAYGR12,
    gvsp::PIX_RGB8_PACKED, gvsp::PIX_YUV422_PACKED};

uint32_t RoundDown(uint32_t value, uint32_t step) {
    return value / step * step;
}

bool IsContiguousMask(uint32_t mask) {
    const uint32_t inverted = ~mask;
    return mask != 0 && (inverted & (inverted + 1)) == 0;
}

// Addresses a camera cannot take: multicast, reserved and limited broadcast.
bool IsUsableUnicast(uint32_t ip) {
    return ip != 0 && (ip >> 28) < 0xE;
}

}  // namespace

bool IsSupportedPixelFormat(uint32_t pixelFormat) {
    return std::find(std::begin(kSupportedFormats), std::end(kSupportedFormats), pixelFormat) !=
           std::end(kSupportedFormats);
}

CCameraDevice::CCameraDevice(const CAMERA_CONFIG& config)
    : m_config(config),
      m_clock(config.clock != nullptr ? *config.clock : platform::Clock()),
      m_privilege(m_clock) {
    if (m_config.macSet) {
        std::memcpy(m_mac, m_config.mac, sizeof(m_mac));
    } else {
        DeriveMac(m_config.serial, m_mac);
    }
    if (!m_config.serialDevice) {
        m_config.serialDevice = std::make_shared<CLoopbackSerialDevice>();
    }
    m_timestampOrigin = m_clock.QueryPerformanceCounter();
    const std::string_view xml = m_config.descriptionOverride.empty()
                                     ? BuiltInDescription()
                                     : std::string_view(m_config.descriptionOverride);
    DESCRIPTION_FILE file =
        BuildDescriptionFile(xml, m_config.zipDescription, reg::DESCRIPTION_FILE);
    m_descriptionFile = std::move(file.bytes);
    m_firstUrl = std::move(file.url);
    MapRegisters();
}

bool CCameraDevice::MustBroadcast(bool allowed, uint32_t ownIp, uint32_t subnetMask,
                                  uint32_t peerIp) {
    return allowed && (peerIp & subnetMask) != (ownIp & subnetMask);
}

// ---------------------------------------------------------------------------------------------
// Register map
// ---------------------------------------------------------------------------------------------

void CCameraDevice::MapRegisters() {
    m_valid = !m_descriptionFile.empty() &&
              m_descriptionFile.size() <= reg::kMaxDescriptionFileSize &&
              m_firstUrl.size() < bs::kUrlSize;
    MapBootstrap();
    MapFeatures();
    m_serialBridge = std::make_unique<CSerialBridge>(m_registers, m_config.serialDevice);
    m_valid = m_serialBridge->Map() && m_valid;
}

void CCameraDevice::MapBootstrap() {
    bool ok = true;
    auto ro = [&](uint32_t address, uint32_t value, CRegisterSpace::ReadHook onRead = {}) {
        ok =
            m_registers.AddRegister(address, value, EAccess::ReadOnly, {}, std::move(onRead)) && ok;
    };
    auto rw = [&](uint32_t address, uint32_t value, CRegisterSpace::WriteHook onWrite = {}) {
        ok = m_registers.AddRegister(address, value, EAccess::ReadWrite, std::move(onWrite)) && ok;
    };
    auto text = [&](uint32_t address, size_t size, EAccess access, std::string_view value) {
        ok = m_registers.AddBlock(address, size, access) && ok;
        m_registers.SetText(address, size, value);
    };

    ro(bs::VERSION, kSpecVersionMajor << 16 | kSpecVersionMinor);
    ro(bs::DEVICE_MODE, gvcp::DEVICE_MODE_BIG_ENDIAN | gvcp::DEVICE_MODE_CHARSET_UTF8);
    ro(bs::DEVICE_MAC_HIGH, uint32_t{m_mac[0]} << 8 | m_mac[1]);
    ro(bs::DEVICE_MAC_LOW, wire::LoadBE32(m_mac + 2));
    ro(bs::IP_CONFIG_OPTIONS,
       gvcp::IP_CONFIG_PERSISTENT | gvcp::IP_CONFIG_DHCP | gvcp::IP_CONFIG_LLA);
    // Link-local addressing is always on; the other two schemes can be switched.
    rw(bs::IP_CONFIG_CURRENT, gvcp::IP_CONFIG_PERSISTENT | gvcp::IP_CONFIG_LLA,
       [](uint32_t, uint32_t& value) {
           value =
               (value & (gvcp::IP_CONFIG_PERSISTENT | gvcp::IP_CONFIG_DHCP)) | gvcp::IP_CONFIG_LLA;
           return GEV_STATUS_SUCCESS;
       });
    ro(bs::CURRENT_IP, m_config.ip);
    ro(bs::CURRENT_SUBNET_MASK, m_config.subnetMask);
    ro(bs::CURRENT_DEFAULT_GATEWAY, m_config.gateway);
    text(bs::MANUFACTURER_NAME, bs::kManufacturerNameSize, EAccess::ReadOnly, kManufacturer);
    text(bs::MODEL_NAME, bs::kModelNameSize, EAccess::ReadOnly, m_config.modelName);
    text(bs::DEVICE_VERSION, bs::kDeviceVersionSize, EAccess::ReadOnly, kDeviceVersion);
    text(bs::MANUFACTURER_INFO, bs::kManufacturerInfoSize, EAccess::ReadOnly, kManufacturerInfo);
    text(bs::SERIAL_NUMBER, bs::kSerialNumberSize, EAccess::ReadOnly, m_config.serial);
    text(bs::USER_DEFINED_NAME, bs::kUserDefinedNameSize, EAccess::ReadWrite,
         m_config.userDefinedName);
    text(bs::FIRST_URL, bs::kUrlSize, EAccess::ReadOnly, m_firstUrl);
    text(bs::SECOND_URL, bs::kUrlSize, EAccess::ReadOnly, kSecondUrl);
    ro(bs::NUMBER_OF_NETWORK_INTERFACES, 1);
    rw(bs::PERSISTENT_IP, m_config.ip);
    rw(bs::PERSISTENT_SUBNET_MASK, m_config.subnetMask);
    rw(bs::PERSISTENT_DEFAULT_GATEWAY, m_config.gateway);
    ro(bs::LINK_SPEED, kLinkSpeedMbps);
    ro(bs::NUMBER_OF_MESSAGE_CHANNELS, 1);
    ro(bs::NUMBER_OF_STREAM_CHANNELS, 1);
    ro(bs::GVSP_CAPABILITY, kSourcePortSupported);
    ro(bs::MESSAGE_CHANNEL_CAPABILITY, kSourcePortSupported);
    ro(bs::GVCP_CAPABILITY, kGvcpCapability);
    rw(bs::HEARTBEAT_TIMEOUT, m_config.heartbeatTimeoutMs, [](uint32_t, uint32_t& value) {
        value = std::max(value, kMinHeartbeatTimeoutMs);
        return GEV_STATUS_SUCCESS;
    });
    ro(bs::TIMESTAMP_TICK_FREQUENCY_HIGH, 0);
    ro(bs::TIMESTAMP_TICK_FREQUENCY_LOW, kTimestampFrequency);
    rw(bs::TIMESTAMP_CONTROL, 0, [this](uint32_t, uint32_t& value) {
        if ((value & gvcp::TIMESTAMP_CONTROL_RESET) != 0) {
            m_timestampOrigin = m_clock.QueryPerformanceCounter();
        }
        if ((value & gvcp::TIMESTAMP_CONTROL_LATCH) != 0) {
            const uint64_t now = TimestampLocked();
            m_registers.Set(bs::TIMESTAMP_VALUE_HIGH, static_cast<uint32_t>(now >> 32));
            m_registers.Set(bs::TIMESTAMP_VALUE_LOW, static_cast<uint32_t>(now));
        }
        value = 0;
        return GEV_STATUS_SUCCESS;
    });
    ro(bs::TIMESTAMP_VALUE_HIGH, 0);
    ro(bs::TIMESTAMP_VALUE_LOW, 0);
    rw(bs::GVCP_CONFIGURATION, 0, [](uint32_t, uint32_t& value) {
        value &= gvcp::GVCP_CONFIG_HEARTBEAT_DISABLE;
        return GEV_STATUS_SUCCESS;
    });
    // Writes of CCP never reach the register: WriteWord hands them to the privilege.
    ok = m_registers.AddRegister(bs::CCP, 0, EAccess::ReadWrite, {}, [this](uint32_t, uint32_t) {
        return m_privilege.Value();
    }) && ok;
    ro(bs::PRIMARY_APPLICATION_PORT, 0,
       [this](uint32_t, uint32_t) { return uint32_t{m_privilege.Primary().port}; });
    ro(bs::PRIMARY_APPLICATION_IP, 0,
       [this](uint32_t, uint32_t) { return m_privilege.Primary().ip; });
    auto portOnly = [](uint32_t, uint32_t& value) {
        // Direction and interface index are fixed (transmitter, interface 0).
        value &= 0xFFFF;
        return GEV_STATUS_SUCCESS;
    };
    rw(bs::MCP, 0, portOnly);
    rw(bs::MCDA, 0);
    rw(bs::MCTT, kDefaultMessageTimeoutMs);
    rw(bs::MCRC, kDefaultMessageRetries);
    ro(bs::MCSP, 0);
    rw(bs::SCP(0), 0, [this](uint32_t, uint32_t& value) {
        value &= 0xFFFF;
        if (value == 0) {
            m_pending.push_back(DEVICE_ACTION{EActionKind::StopAcquisition});
        }
        return GEV_STATUS_SUCCESS;
    });
    rw(bs::SCPS(0), kDefaultPacketSize, [this](uint32_t, uint32_t& value) {
        const uint32_t size = RoundDown(
            std::clamp(value & gvcp::SCPS_PACKET_SIZE_MASK, kMinPacketSize, kMaxPacketSize), 4);
        const bool fire = (value & gvcp::SCPS_FIRE_TEST_PACKET) != 0;
        // The fire bit is an action, not a setting: it reads back as 0.
        value = (value & gvcp::SCPS_DO_NOT_FRAGMENT) | size;
        if (fire && !m_config.noTestPackets) {
            DEVICE_ACTION action{EActionKind::FireTestPacket};
            action.channel = 0;
            m_pending.push_back(action);
        }
        return GEV_STATUS_SUCCESS;
    });
    rw(bs::SCPD(0), 0);
    rw(bs::SCDA(0), 0);
    ro(bs::SCSP(0), 0);
    rw(reg::VENDOR_SETTINGS, 0);
    m_valid = ok && m_valid;
}

void CCameraDevice::MapFeatures() {
    bool ok = true;
    const uint32_t sensorWidth = std::max(kMinWidth, RoundDown(m_config.width, kWidthStep));
    const uint32_t sensorHeight = std::max(kMinHeight, RoundDown(m_config.height, kHeightStep));
    const uint32_t pixelFormat =
        IsSupportedPixelFormat(m_config.pixelFormat) ? m_config.pixelFormat : gvsp::PIX_MONO8;
    const double fps = std::clamp(m_config.fps, 0.0, kMaxFrameRate);

    auto add = [&](uint32_t address, uint32_t value, EAccess access,
                   CRegisterSpace::WriteHook onWrite = {}, CRegisterSpace::ReadHook onRead = {}) {
        ok = m_registers.AddRegister(address, value, access, std::move(onWrite),
                                     std::move(onRead)) &&
             ok;
    };
    // A plain setting with an inclusive upper bound.
    auto bounded = [](uint32_t maximum) {
        return [maximum](uint32_t, uint32_t& value) {
            return value <= maximum ? GEV_STATUS_SUCCESS : GEV_STATUS_INVALID_PARAMETER;
        };
    };
    auto imageFormat = [this](uint32_t address, uint32_t& value) {
        return CheckImageFormat(address, value);
    };
    // A command: any non-zero write raises the action; the register reads back 0.
    auto command = [this](DEVICE_ACTION action) {
        return [this, action](uint32_t, uint32_t& value) {
            if (value != 0) {
                m_pending.push_back(action);
                // The image format is free again once the stop is acknowledged, as a host
                // that changes it next expects, also while the frame under way winds down.
                if (action.kind == EActionKind::StopAcquisition) {
                    m_acquiring = false;
                }
            }
            value = 0;
            return GEV_STATUS_SUCCESS;
        };
    };

    add(reg::SENSOR_WIDTH, sensorWidth, EAccess::ReadOnly);
    add(reg::SENSOR_HEIGHT, sensorHeight, EAccess::ReadOnly);
    add(reg::WIDTH, sensorWidth, EAccess::ReadWrite, imageFormat);
    add(reg::HEIGHT, sensorHeight, EAccess::ReadWrite, imageFormat);
    add(reg::OFFSET_X, 0, EAccess::ReadWrite, imageFormat);
    add(reg::OFFSET_Y, 0, EAccess::ReadWrite, imageFormat);
    add(reg::PIXEL_FORMAT, pixelFormat, EAccess::ReadWrite, imageFormat);
    add(reg::PAYLOAD_SIZE, 0, EAccess::ReadOnly, {},
        [this](uint32_t, uint32_t) { return PayloadSizeLocked(); });
    add(reg::ACQUISITION_MODE, 0, EAccess::ReadWrite, bounded(2));
    add(reg::ACQUISITION_START, 0, EAccess::ReadWrite,
        command(DEVICE_ACTION{EActionKind::StartAcquisition}));
    add(reg::ACQUISITION_STOP, 0, EAccess::ReadWrite,
        command(DEVICE_ACTION{EActionKind::StopAcquisition}));
    add(reg::ACQUISITION_FRAME_COUNT, 1, EAccess::ReadWrite, [](uint32_t, uint32_t& value) {
        return value >= 1 && value <= kMaxFrameCount ? GEV_STATUS_SUCCESS
                                                     : GEV_STATUS_INVALID_PARAMETER;
    });
    add(reg::ACQUISITION_FRAME_RATE, static_cast<uint32_t>(fps * 1000.0 + 0.5), EAccess::ReadWrite,
        bounded(static_cast<uint32_t>(kMaxFrameRate * 1000.0)));
    add(reg::TL_PARAMS_LOCKED, 0, EAccess::ReadWrite, [](uint32_t, uint32_t& value) {
        value = value != 0 ? 1 : 0;
        return GEV_STATUS_SUCCESS;
    });
    add(reg::GAIN_RAW, 0, EAccess::ReadWrite, bounded(kMaxGainRaw));
    add(reg::DEVICE_TEMPERATURE_RAW, kTemperatureRaw, EAccess::ReadOnly);
    add(reg::BALANCE_RATIO_SELECTOR, 0, EAccess::ReadWrite, bounded(reg::kBalanceRatioCount - 1));
    for (uint32_t i = 0; i < reg::kBalanceRatioCount; ++i) {
        add(reg::BALANCE_RATIO_RAW + 4 * i, kUnitBalanceRatioRaw, EAccess::ReadWrite,
            bounded(kMaxBalanceRatioRaw));
    }
    for (uint32_t address : {reg::WHITE_BALANCE_R, reg::WHITE_BALANCE_G1, reg::WHITE_BALANCE_G2,
                             reg::WHITE_BALANCE_B}) {
        add(address, kUnitWhiteBalance, EAccess::ReadWrite, bounded(0xFFFF));
    }
    add(reg::EVENT_SELECTOR, 0, EAccess::ReadWrite, bounded(reg::kEventCount - 1));
    for (uint32_t i = 0; i < reg::kEventCount; ++i) {
        add(reg::EVENT_NOTIFICATION + 4 * i, 0, EAccess::ReadWrite, bounded(1));
    }
    DEVICE_ACTION testEvent{EActionKind::SendEvent};
    testEvent.eventId = reg::kTestEventId;
    add(reg::EVENT_TEST_GENERATE, 0, EAccess::ReadWrite, command(testEvent));
    DEVICE_ACTION testEventData{EActionKind::SendEvent};
    testEventData.eventId = reg::kTestEventDataId;
    testEventData.withData = true;
    for (uint8_t i = 0; i < 16; ++i) {
        testEventData.eventData.push_back(i);
    }
    add(reg::EVENT_DATA_TEST_GENERATE, 0, EAccess::ReadWrite, command(testEventData));
    add(reg::ACQUISITION_STATUS, 0, EAccess::ReadOnly, {},
        [this](uint32_t, uint32_t) { return m_acquiring ? 1u : 0u; });
    ok = m_registers.AddBlock(reg::DESCRIPTION_FILE, std::max<size_t>(m_descriptionFile.size(), 4),
                              EAccess::ReadOnly) &&
         ok;
    m_registers.SetBytes(reg::DESCRIPTION_FILE, m_descriptionFile.data(), m_descriptionFile.size());
    m_valid = ok && m_valid;
}

bool CCameraDevice::ImageFormatLocked() const {
    return m_acquiring || m_registers.Get(reg::TL_PARAMS_LOCKED) != 0;
}

uint16_t CCameraDevice::CheckImageFormat(uint32_t address, uint32_t value) const {
    if (ImageFormatLocked()) {
        return GEV_STATUS_WRITE_PROTECT;
    }
    const uint32_t sensorWidth = m_registers.Get(reg::SENSOR_WIDTH);
    const uint32_t sensorHeight = m_registers.Get(reg::SENSOR_HEIGHT);
    const uint64_t width = m_registers.Get(reg::WIDTH);
    const uint64_t height = m_registers.Get(reg::HEIGHT);
    const uint64_t offsetX = m_registers.Get(reg::OFFSET_X);
    const uint64_t offsetY = m_registers.Get(reg::OFFSET_Y);
    bool valid = false;
    switch (address) {
        case reg::WIDTH:
            valid = value >= kMinWidth && value % kWidthStep == 0 && value + offsetX <= sensorWidth;
            break;
        case reg::HEIGHT:
            valid =
                value >= kMinHeight && value % kHeightStep == 0 && value + offsetY <= sensorHeight;
            break;
        case reg::OFFSET_X:
            valid = value % kWidthStep == 0 && value + width <= sensorWidth;
            break;
        case reg::OFFSET_Y:
            valid = value % kHeightStep == 0 && value + height <= sensorHeight;
            break;
        case reg::PIXEL_FORMAT:
            valid = IsSupportedPixelFormat(value);
            break;
        default:
            break;
    }
    return valid ? GEV_STATUS_SUCCESS : GEV_STATUS_INVALID_PARAMETER;
}

uint32_t CCameraDevice::PayloadSizeLocked() const {
    const uint64_t bits = uint64_t{gvsp::BitsPerPixel(m_registers.Get(reg::PIXEL_FORMAT))} *
                          m_registers.Get(reg::WIDTH) * m_registers.Get(reg::HEIGHT);
    return static_cast<uint32_t>(std::min<uint64_t>(bits / 8, 0xFFFFFFFFu));
}

uint64_t CCameraDevice::TimestampLocked() const {
    const uint64_t ticks = m_clock.QueryPerformanceCounter() - m_timestampOrigin;
    const uint64_t frequency = std::max<uint64_t>(m_clock.QueryPerformanceFrequency(), 1);
    return static_cast<uint64_t>(static_cast<unsigned __int128>(ticks) * kTimestampFrequency /
                                 frequency);
}

// ---------------------------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------------------------

void CCameraDevice::Reply(GVCP_OUTCOME& out, const uint8_t* data, size_t size) {
    out.reply.assign(data, data + size);
}

void CCameraDevice::HandleDatagram(const uint8_t* data, size_t size, const PEER& from,
                                   GVCP_OUTCOME& out, uint32_t toIp) {
    out = GVCP_OUTCOME{};
    gvcp::COMMAND_VIEW cmd;
    if (!gvcp::DecodeCommand(data, size, cmd)) {
        return;  // not GVCP: nobody to answer
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_pending.clear();
    m_toIp = toIp;
    // A primary whose heartbeat already ran out does not get control back by speaking now.
    ExpireHeartbeatLocked();
    m_privilege.Touch(from);

    if (!cmd.lengthFits) {
        if (cmd.AckRequired()) {
            uint8_t ack[gvcp::kHeaderSize];
            Reply(out, ack,
                  gvcp::EncodeEmptyAck(ack, sizeof(ack), GEV_STATUS_INVALID_HEADER,
                                       gvcp::AckCodeFor(cmd.command), cmd.reqId));
        }
    } else {
        switch (cmd.command) {
            case gvcp::GVCP_DISCOVERY_CMD:
                HandleDiscovery(cmd, from, out);
                break;
            case gvcp::GVCP_FORCEIP_CMD:
                HandleForceIp(cmd, from, out);
                break;
            case gvcp::GVCP_READREG_CMD:
                HandleReadReg(cmd, from, out);
                break;
            case gvcp::GVCP_WRITEREG_CMD:
                HandleWriteReg(cmd, from, out);
                break;
            case gvcp::GVCP_READMEM_CMD:
                HandleReadMem(cmd, from, out);
                break;
            case gvcp::GVCP_WRITEMEM_CMD:
                HandleWriteMem(cmd, from, out);
                break;
            case gvcp::GVCP_PACKETRESEND_CMD:
                HandlePacketResend(cmd, from, out);
                break;
            default:
                if (cmd.AckRequired()) {
                    uint8_t ack[gvcp::kHeaderSize];
                    Reply(out, ack,
                          gvcp::EncodeEmptyAck(ack, sizeof(ack), GEV_STATUS_NOT_IMPLEMENTED,
                                               gvcp::AckCodeFor(cmd.command), cmd.reqId));
                }
                break;
        }
    }
    if (!cmd.AckRequired()) {
        out.reply.clear();
    }
    out.actions.insert(out.actions.end(), m_pending.begin(), m_pending.end());
    m_pending.clear();
}

gvcp::DISCOVERY_ACK CCameraDevice::DiscoveryRecordLocked() const {
    gvcp::DISCOVERY_ACK record{};
    record.specVersionMajor.Set(static_cast<uint16_t>(kSpecVersionMajor));
    record.specVersionMinor.Set(static_cast<uint16_t>(kSpecVersionMinor));
    record.deviceMode.Set(m_registers.Get(bs::DEVICE_MODE));
    record.SetMac(m_mac);
    record.ipConfigOptions.Set(m_registers.Get(bs::IP_CONFIG_OPTIONS));
    record.ipConfigCurrent.Set(m_registers.Get(bs::IP_CONFIG_CURRENT));
    record.currentIp.Set(m_registers.Get(bs::CURRENT_IP));
    record.currentSubnetMask.Set(m_registers.Get(bs::CURRENT_SUBNET_MASK));
    record.defaultGateway.Set(m_registers.Get(bs::CURRENT_DEFAULT_GATEWAY));
    auto copy = [this](char* field, uint32_t address, size_t size) {
        const std::vector<uint8_t> bytes = m_registers.GetBytes(address, size);
        std::memcpy(field, bytes.data(), std::min(bytes.size(), size));
    };
    copy(record.manufacturerName, bs::MANUFACTURER_NAME, sizeof(record.manufacturerName));
    copy(record.modelName, bs::MODEL_NAME, sizeof(record.modelName));
    copy(record.deviceVersion, bs::DEVICE_VERSION, sizeof(record.deviceVersion));
    copy(record.manufacturerSpecificInfo, bs::MANUFACTURER_INFO,
         sizeof(record.manufacturerSpecificInfo));
    copy(record.serialNumber, bs::SERIAL_NUMBER, sizeof(record.serialNumber));
    copy(record.userDefinedName, bs::USER_DEFINED_NAME, sizeof(record.userDefinedName));
    return record;
}

void CCameraDevice::HandleDiscovery(const gvcp::COMMAND_VIEW& cmd, const PEER& from,
                                    GVCP_OUTCOME& out) {
    if (m_config.discoveryLimitedBroadcastOnly && m_toIp != kLimitedBroadcast) {
        return;  // such a device hears no other discovery
    }
    const gvcp::DISCOVERY_ACK record = DiscoveryRecordLocked();
    uint8_t ack[gvcp::kHeaderSize + sizeof(gvcp::DISCOVERY_ACK)];
    Reply(out, ack, gvcp::EncodeDiscoveryAck(ack, sizeof(ack), cmd.reqId, record));
    out.broadcast = MustBroadcast(cmd.BroadcastAckAllowed(), m_registers.Get(bs::CURRENT_IP),
                                  m_registers.Get(bs::CURRENT_SUBNET_MASK), from.ip);
}

void CCameraDevice::HandleReadReg(const gvcp::COMMAND_VIEW& cmd, const PEER& from,
                                  GVCP_OUTCOME& out) {
    std::array<uint8_t, gvcp::kMaxPayload> values{};
    size_t count = 0;
    uint16_t status = GEV_STATUS_SUCCESS;
    const size_t requested = cmd.payloadSize / 4;
    if (cmd.payloadSize == 0 || cmd.payloadSize % 4 != 0 || requested > gvcp::kMaxReadRegCount) {
        status = GEV_STATUS_INVALID_PARAMETER;
    } else if (!m_privilege.MayRead(from)) {
        status = GEV_STATUS_ACCESS_DENIED;
    } else {
        // Registers are read in order up to the first failure; the values read before it
        // are returned with the failure's status.
        for (; count < requested; ++count) {
            uint32_t address = 0;
            gvcp::ReadWord(cmd.payload, cmd.payloadSize, count, address);
            status = m_registers.Read(address, values.data() + 4 * count, 4);
            if (status != GEV_STATUS_SUCCESS) {
                break;
            }
        }
    }
    uint8_t ack[gvcp::kMaxDatagram];
    Reply(out, ack,
          gvcp::EncodeReadRegAck(ack, sizeof(ack), status, cmd.reqId, values.data(), count));
}

uint16_t CCameraDevice::WriteWord(uint32_t address, const uint8_t value[4], const PEER& from) {
    if (address % 4 != 0) {
        return GEV_STATUS_BAD_ALIGNMENT;
    }
    if (address == bs::CCP) {
        if (m_config.refuseControl && wire::LoadBE32(value) != 0) {
            return GEV_STATUS_ACCESS_DENIED;
        }
        const bool hadPrimary = m_privilege.HasPrimary();
        const uint16_t status = m_privilege.Write(from, wire::LoadBE32(value));
        if (status == GEV_STATUS_SUCCESS && hadPrimary && !m_privilege.HasPrimary()) {
            OnControlClosed();
        }
        return status;
    }
    if (!m_privilege.MayWrite(from)) {
        return GEV_STATUS_ACCESS_DENIED;
    }
    return m_registers.Write(address, value, 4, nullptr);
}

void CCameraDevice::HandleWriteReg(const gvcp::COMMAND_VIEW& cmd, const PEER& from,
                                   GVCP_OUTCOME& out) {
    uint16_t status = GEV_STATUS_SUCCESS;
    uint32_t index = 0;
    const size_t count = cmd.payloadSize / sizeof(gvcp::WRITEREG_ENTRY);
    if (cmd.payloadSize == 0 || cmd.payloadSize % sizeof(gvcp::WRITEREG_ENTRY) != 0) {
        status = GEV_STATUS_INVALID_PARAMETER;
    } else {
        // Pairs are written in order; the index tells how many succeeded, or which failed.
        for (; index < count; ++index) {
            gvcp::WRITEREG_ENTRY entry;
            gvcp::DecodeRecord(cmd.payload, cmd.payloadSize, entry,
                               sizeof(gvcp::WRITEREG_ENTRY) * index);
            status = WriteWord(entry.address.Get(), entry.value.bytes, from);
            if (status != GEV_STATUS_SUCCESS) {
                break;
            }
        }
    }
    uint8_t ack[gvcp::kHeaderSize + sizeof(gvcp::WRITE_ACK)];
    Reply(
        out, ack,
        gvcp::EncodeWriteAck(ack, sizeof(ack), status, gvcp::GVCP_WRITEREG_ACK, cmd.reqId, index));
}

void CCameraDevice::HandleReadMem(const gvcp::COMMAND_VIEW& cmd, const PEER& from,
                                  GVCP_OUTCOME& out) {
    gvcp::READMEM_CMD request;
    uint16_t status = GEV_STATUS_SUCCESS;
    std::array<uint8_t, gvcp::kMaxMemBytes> data{};
    size_t count = 0;
    if (!gvcp::DecodeRecord(cmd.payload, cmd.payloadSize, request)) {
        status = GEV_STATUS_INVALID_PARAMETER;
    } else if (request.address.Get() % 4 != 0) {
        status = GEV_STATUS_BAD_ALIGNMENT;
    } else {
        count = request.count.Get();
        if (count == 0 || count % 4 != 0 || count > gvcp::kMaxMemBytes) {
            status = GEV_STATUS_INVALID_PARAMETER;
        } else if (!m_privilege.MayRead(from)) {
            status = GEV_STATUS_ACCESS_DENIED;
        } else {
            status = m_registers.Read(request.address.Get(), data.data(), count);
        }
    }
    uint8_t ack[gvcp::kMaxDatagram];
    if (status == GEV_STATUS_SUCCESS) {
        Reply(out, ack,
              gvcp::EncodeReadMemAck(ack, sizeof(ack), cmd.reqId, request.address.Get(),
                                     data.data(), count));
    } else {
        // A failed read answers with the status alone.
        Reply(out, ack,
              gvcp::EncodeEmptyAck(ack, sizeof(ack), status, gvcp::GVCP_READMEM_ACK, cmd.reqId));
    }
}

void CCameraDevice::HandleWriteMem(const gvcp::COMMAND_VIEW& cmd, const PEER& from,
                                   GVCP_OUTCOME& out) {
    uint16_t status = GEV_STATUS_SUCCESS;
    uint32_t address = 0;
    size_t written = 0;  // bytes
    const size_t size = cmd.payloadSize >= 4 ? cmd.payloadSize - 4 : 0;
    if (cmd.payloadSize >= 4) {
        address = wire::LoadBE32(cmd.payload);
    }
    const uint8_t* data = cmd.payload + 4;
    if (cmd.payloadSize < 8 || size % 4 != 0 || size > gvcp::kMaxMemBytes) {
        status = GEV_STATUS_INVALID_PARAMETER;
    } else if (address % 4 != 0) {
        status = GEV_STATUS_BAD_ALIGNMENT;
    } else if (uint64_t{address} <= bs::CCP && bs::CCP < uint64_t{address} + size) {
        // The range takes in the privilege register: word by word, privilege rules first.
        for (; written < size; written += 4) {
            status = WriteWord(static_cast<uint32_t>(address + written), data + written, from);
            if (status != GEV_STATUS_SUCCESS) {
                break;
            }
        }
    } else if (!m_privilege.MayWrite(from)) {
        status = GEV_STATUS_ACCESS_DENIED;
    } else {
        size_t words = 0;
        status = m_registers.Write(address, data, size, &words);
        written = 4 * words;
    }
    // The index word names the first address not written: the end of the range on success,
    // the failing word otherwise.
    uint8_t ack[gvcp::kHeaderSize + sizeof(gvcp::WRITE_ACK)];
    Reply(out, ack,
          gvcp::EncodeWriteAck(ack, sizeof(ack), status, gvcp::GVCP_WRITEMEM_ACK, cmd.reqId,
                               static_cast<uint32_t>(address + written)));
}

void CCameraDevice::HandlePacketResend(const gvcp::COMMAND_VIEW& cmd, const PEER& from,
                                       GVCP_OUTCOME& /*out: no acknowledge*/) {
    gvcp::PACKETRESEND_CMD request;
    // No acknowledge exists for this command: a bad request is dropped.
    if (!gvcp::DecodeRecord(cmd.payload, cmd.payloadSize, request) ||
        request.streamChannelIndex.Get() >= m_registers.Get(bs::NUMBER_OF_STREAM_CHANNELS) ||
        !m_privilege.MayRead(from)) {
        return;
    }
    DEVICE_ACTION action{EActionKind::Resend};
    action.channel = request.streamChannelIndex.Get();
    action.blockId = request.blockId.Get();
    action.firstPacketId = request.firstPacketId.Get() & gvcp::kPacketIdMask;
    action.lastPacketId = request.lastPacketId.Get() & gvcp::kPacketIdMask;
    m_pending.push_back(action);
}

void CCameraDevice::HandleForceIp(const gvcp::COMMAND_VIEW& cmd, const PEER& from,
                                  GVCP_OUTCOME& out) {
    gvcp::FORCEIP_CMD request;
    uint8_t mac[6];
    // Only the camera named by the MAC answers; a request too short to name one is noise.
    if (!gvcp::DecodeRecord(cmd.payload, cmd.payloadSize, request)) {
        return;
    }
    request.GetMac(mac);
    if (std::memcmp(mac, m_mac, sizeof(mac)) != 0) {
        return;
    }
    uint16_t status = GEV_STATUS_SUCCESS;
    uint32_t ip = request.staticIp.Get();
    uint32_t mask = request.staticSubnetMask.Get();
    uint32_t gateway = request.staticDefaultGateway.Get();
    if (m_privilege.HasPrimary() && !m_privilege.IsPrimary(from)) {
        status = GEV_STATUS_ACCESS_DENIED;
    } else if (ip == 0) {
        // Address 0 restarts the IP configuration: the persistent address when enabled,
        // the start-up address otherwise.
        const bool persistent =
            (m_registers.Get(bs::IP_CONFIG_CURRENT) & gvcp::IP_CONFIG_PERSISTENT) != 0 &&
            IsUsableUnicast(m_registers.Get(bs::PERSISTENT_IP)) &&
            IsContiguousMask(m_registers.Get(bs::PERSISTENT_SUBNET_MASK));
        ip = persistent ? m_registers.Get(bs::PERSISTENT_IP) : m_config.ip;
        mask = persistent ? m_registers.Get(bs::PERSISTENT_SUBNET_MASK) : m_config.subnetMask;
        gateway = persistent ? m_registers.Get(bs::PERSISTENT_DEFAULT_GATEWAY) : m_config.gateway;
    } else if (!IsUsableUnicast(ip) || !IsContiguousMask(mask)) {
        status = GEV_STATUS_INVALID_PARAMETER;
    }
    if (status == GEV_STATUS_SUCCESS) {
        SetCurrentIpLocked(ip, mask, gateway);
        DEVICE_ACTION action{EActionKind::ApplyIp};
        action.ip = ip;
        action.subnetMask = mask;
        action.gateway = gateway;
        m_pending.push_back(action);
        out.replyAfterActions = true;
    }
    uint8_t ack[gvcp::kHeaderSize];
    Reply(out, ack,
          gvcp::EncodeEmptyAck(ack, sizeof(ack), status, gvcp::GVCP_FORCEIP_ACK, cmd.reqId));
    out.broadcast = MustBroadcast(cmd.BroadcastAckAllowed(), m_registers.Get(bs::CURRENT_IP),
                                  m_registers.Get(bs::CURRENT_SUBNET_MASK), from.ip);
}

void CCameraDevice::OnControlClosed() {
    // Without a primary application nobody receives the channels: close them.
    m_pending.push_back(DEVICE_ACTION{EActionKind::StopAcquisition});
    m_registers.Set(bs::SCP(0), 0);
    m_registers.Set(bs::MCP, 0);
    m_registers.Set(reg::TL_PARAMS_LOCKED, 0);
}

void CCameraDevice::ExpireHeartbeatLocked() {
    const bool disabled =
        (m_registers.Get(bs::GVCP_CONFIGURATION) & gvcp::GVCP_CONFIG_HEARTBEAT_DISABLE) != 0;
    if (!disabled && m_privilege.Expire(m_registers.Get(bs::HEARTBEAT_TIMEOUT))) {
        OnControlClosed();
    }
}

void CCameraDevice::Poll(std::vector<DEVICE_ACTION>& actions) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_pending.clear();
    ExpireHeartbeatLocked();
    actions.insert(actions.end(), m_pending.begin(), m_pending.end());
    m_pending.clear();
}

// ---------------------------------------------------------------------------------------------
// State for the transport
// ---------------------------------------------------------------------------------------------

STREAM_SETTINGS CCameraDevice::StreamSettings(uint32_t channel) const {
    std::lock_guard<std::mutex> lock(m_lock);
    STREAM_SETTINGS settings;
    if (channel != 0) {
        return settings;
    }
    const uint32_t scps = m_registers.Get(bs::SCPS(0));
    settings.hostIp = m_registers.Get(bs::SCDA(0));
    settings.hostPort = static_cast<uint16_t>(m_registers.Get(bs::SCP(0)));
    settings.packetSize = scps & gvcp::SCPS_PACKET_SIZE_MASK;
    settings.doNotFragment = (scps & gvcp::SCPS_DO_NOT_FRAGMENT) != 0;
    settings.packetDelayTicks = m_registers.Get(bs::SCPD(0));
    settings.width = m_registers.Get(reg::WIDTH);
    settings.height = m_registers.Get(reg::HEIGHT);
    settings.offsetX = m_registers.Get(reg::OFFSET_X);
    settings.offsetY = m_registers.Get(reg::OFFSET_Y);
    settings.pixelFormat = m_registers.Get(reg::PIXEL_FORMAT);
    settings.acquisitionMode = m_registers.Get(reg::ACQUISITION_MODE);
    settings.frameCount = m_registers.Get(reg::ACQUISITION_FRAME_COUNT);
    settings.frameRateMilliHz = m_registers.Get(reg::ACQUISITION_FRAME_RATE);
    return settings;
}

MESSAGE_SETTINGS CCameraDevice::MessageSettings() const {
    std::lock_guard<std::mutex> lock(m_lock);
    MESSAGE_SETTINGS settings;
    settings.hostIp = m_registers.Get(bs::MCDA);
    settings.hostPort = static_cast<uint16_t>(m_registers.Get(bs::MCP));
    settings.timeoutMs = m_registers.Get(bs::MCTT);
    settings.retryCount = m_registers.Get(bs::MCRC);
    return settings;
}

bool CCameraDevice::EventEnabled(uint16_t eventId) const {
    if (eventId == reg::kTestEventId || eventId == reg::kTestEventDataId) {
        return true;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    for (uint32_t i = 0; i < reg::kEventCount; ++i) {
        if (reg::kEventIds[i] == eventId) {
            return m_registers.Get(reg::EVENT_NOTIFICATION + 4 * i) != 0;
        }
    }
    return false;
}

void CCameraDevice::SetStreamSourcePort(uint32_t channel, uint16_t port) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (channel == 0) {
        m_registers.Set(bs::SCSP(0), port);
    }
}

void CCameraDevice::SetMessageSourcePort(uint16_t port) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_registers.Set(bs::MCSP, port);
}

void CCameraDevice::SetAcquisitionActive(bool active) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_acquiring = active;
}

bool CCameraDevice::AcquisitionActive() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_acquiring;
}

void CCameraDevice::SetCurrentIpLocked(uint32_t ip, uint32_t mask, uint32_t gateway) {
    m_registers.Set(bs::CURRENT_IP, ip);
    m_registers.Set(bs::CURRENT_SUBNET_MASK, mask);
    m_registers.Set(bs::CURRENT_DEFAULT_GATEWAY, gateway);
}

gvcp::DISCOVERY_ACK CCameraDevice::DiscoveryRecord() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return DiscoveryRecordLocked();
}

uint64_t CCameraDevice::Timestamp() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return TimestampLocked();
}

std::string CCameraDevice::FirstUrl() const {
    return m_firstUrl;
}

std::vector<uint8_t> CCameraDevice::DescriptionFileBytes() const {
    return m_descriptionFile;
}

uint32_t CCameraDevice::RegisterValue(uint32_t address) const {
    std::lock_guard<std::mutex> lock(m_lock);
    uint8_t value[4] = {};
    m_registers.Read(address, value, 4);
    return wire::LoadBE32(value);
}

uint32_t CCameraDevice::CurrentIp() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_registers.Get(bs::CURRENT_IP);
}

uint32_t CCameraDevice::CurrentSubnetMask() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_registers.Get(bs::CURRENT_SUBNET_MASK);
}

bool CCameraDevice::HasPrimary() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_privilege.HasPrimary();
}

}  // namespace vcam
