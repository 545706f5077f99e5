// A fake Windows Bluetooth stack: the WinRT classes the bridge activates,
// served from a DLL that the tests register in their own Wine prefix
// (Wine has no Bluetooth). It models an adapter, an FTMS trainer with its
// control point, Indoor Bike Data and readable features and power range
// (power targets and simulation, 0..2000 W in steps of 1 W), and a
// heart-rate strap, as told by
// the environment of the process that loads it:
//   FAKE_BLUETOOTH_ADAPTER        on (default), off, absent, classic (no LE)
//   FAKE_BLUETOOTH_DROP_AFTER_MS  the trainer's first link drops that long after connecting
//   FAKE_BLUETOOTH_REFUSE_OPCODE  control-point writes of this opcode (decimal) are refused (ATT 0xFC)
//   FAKE_BLUETOOTH_SLOW_OPCODE    control-point writes of this opcode are acknowledged 15 s late
//   FAKE_BLUETOOTH_LOG            a file that gets one line per connect, write and close
// Each device object has a GattSession whose status events carry their status
// ("maintain ADDRESS" is logged when the bridge asks Windows to keep the link);
// and Windows' own habits, each switched on by itself:
//   FAKE_BLUETOOTH_LATE_MS        every asynchronous call ends that long after it is made, on another thread
//   FAKE_BLUETOOTH_FAIL           "Call:outcome,...": the WinRT method named fails, with outcome
//                                 hresult (the call itself fails: access denied), error (AsyncStatus
//                                 Error, access denied), canceled, or for a GATT exchange unreachable,
//                                 denied or protocol:NN (an ATT error, hexadecimal)
//   FAKE_BLUETOOTH_PROTECTED      1: every device also offers GAP, GATT, a vendor service and HID,
//                                 whose characteristics Windows refuses (AccessDenied)
//   FAKE_BLUETOOTH_RECONNECT_FIRST 1: the planned drop is followed at once by Windows' own
//                                 reconnection (the device's subscriptions gone) before the status
//                                 change events are raised
//   FAKE_BLUETOOTH_SPLIT_ADVERTISING 1: each device's advertisement (its services) and scan response
//                                 (its name) arrive as two reports
//   FAKE_BLUETOOTH_CACHE_MS       Windows' cache: an address not heard by a watcher within that long
//                                 resolves to null, as for a device neither paired nor heard lately
//   FAKE_BLUETOOTH_RADIO_OFF_AFTER_MS  the radio goes off that long after the first scan starts:
//                                 watchers stop with "radio not available", links drop
//   FAKE_BLUETOOTH_RADIO_OFF_RIDING_MS the radio goes off that long after the trainer first connects
//   FAKE_BLUETOOTH_RADIO_BACK_AFTER_MS and comes back on that long after it went off; while it is
//                                 off, a device's services answer Unreachable
//   FAKE_BLUETOOTH_HELD_BY_SERVICES 1: a link is kept while the device object or any service object
//                                 handed out for it is open, and closed only when the last one is
//   FAKE_BLUETOOTH_UNREACHABLE    1: the trainer advertises but never answers a connection: its
//                                 services answer Unreachable after 7 s, as Windows does
//   FAKE_BLUETOOTH_RANDOM_ADDRESS 1: the trainer's address is a random one: looked up without its type
//                                 (Windows then guesses public) or with the wrong one, it resolves to null
//   FAKE_BLUETOOTH_UNTYPED_ADVERTISING 1: advertisements do not say their address type, as before
//                                 Windows 10 2004 (no BluetoothLEAdvertisementReceivedEventArgs2)
//   FAKE_BLUETOOTH_EVENTS_AFTER_REMOVAL_MS  an event under way when its handler is removed still
//                                 reaches it: for that long after the removal of an advertisement or
//                                 connection status handler, it is invoked again and again, back to
//                                 back on a thread of its own, so that one lands in every moment of
//                                 the program's shutdown

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "com_object.hpp"

namespace fake_stack {
namespace {

namespace bt = ABI::Windows::Devices::Bluetooth;
namespace adv = ABI::Windows::Devices::Bluetooth::Advertisement;
namespace gatt = ABI::Windows::Devices::Bluetooth::GenericAttributeProfile;
namespace radios = ABI::Windows::Devices::Radios;
namespace streams = ABI::Windows::Storage::Streams;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<BYTE>;

constexpr GUID sig(UINT16 number) {
  return {number, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5f, 0x9b, 0x34, 0xfb}};
}

constexpr UINT64 trainer_address = 0xC4DE11223344;
constexpr UINT64 strap_address = 0xEC112700002A;
constexpr GUID ftms_service = sig(0x1826);
constexpr GUID bike_data = sig(0x2AD2);
constexpr GUID control_point = sig(0x2AD9);
constexpr GUID machine_feature = sig(0x2ACC);
constexpr GUID power_range = sig(0x2AD8);
constexpr GUID heart_rate_service = sig(0x180D);
constexpr GUID heart_rate = sig(0x2A37);
constexpr BYTE write_request_rejected = 0xFC;
constexpr DWORD slow_write_ms = 15000;  // well beyond the 5 s the bridge waits for a control write
constexpr DWORD unreachable_ms = 7000;  // how long Windows tries a device that does not answer

struct Chr {
  GUID uuid;
  gatt::GattCharacteristicProperties properties;
  Bytes value = {};  // what a read gives
};

// Fitness Machine Feature: cadence and power measured (bits 1, 14); power
// targets and simulation parameters taken (target setting bits 3, 13).
const Bytes trainer_features{0x02, 0x40, 0x00, 0x00, 0x08, 0x20, 0x00, 0x00};
// Supported Power Range: minimum, maximum (sint16) and step (uint16), little-endian.
const Bytes trainer_power_range{0x00, 0x00, 0xD0, 0x07, 0x01, 0x00};

struct Model {
  UINT64 address;
  const wchar_t* name;
  INT16 rssi;
  GUID service;
  std::vector<Chr> characteristics;
};

const std::vector<Model>& models() {
  static const std::vector<Model> all{
      {trainer_address, L"KICKR CORE 1234", -60, ftms_service,
       {{bike_data, gatt::GattCharacteristicProperties_Notify},
        {control_point,
         static_cast<gatt::GattCharacteristicProperties>(gatt::GattCharacteristicProperties_Write |
                                                         gatt::GattCharacteristicProperties_Indicate)},
        {machine_feature, gatt::GattCharacteristicProperties_Read, trainer_features},
        {power_range, gatt::GattCharacteristicProperties_Read, trainer_power_range}}},
      {strap_address, L"HRM-Pro", -70, heart_rate_service, {{heart_rate, gatt::GattCharacteristicProperties_Notify}}},
  };
  return all;
}

std::string setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

// Windows' habits that the environment switched on.
struct Habits {
  DWORD late_ms = std::atoi(setting("FAKE_BLUETOOTH_LATE_MS", "0").c_str());
  std::string fail = "," + setting("FAKE_BLUETOOTH_FAIL", "") + ",";
  bool protected_services = setting("FAKE_BLUETOOTH_PROTECTED", "") == "1";
  bool reconnect_first = setting("FAKE_BLUETOOTH_RECONNECT_FIRST", "") == "1";
  bool split_advertising = setting("FAKE_BLUETOOTH_SPLIT_ADVERTISING", "") == "1";
  int cache_ms = std::atoi(setting("FAKE_BLUETOOTH_CACHE_MS", "0").c_str());
  int radio_off_after_ms = std::atoi(setting("FAKE_BLUETOOTH_RADIO_OFF_AFTER_MS", "0").c_str());
  int radio_off_riding_ms = std::atoi(setting("FAKE_BLUETOOTH_RADIO_OFF_RIDING_MS", "0").c_str());
  int radio_back_after_ms = std::atoi(setting("FAKE_BLUETOOTH_RADIO_BACK_AFTER_MS", "0").c_str());
  bool unreachable = setting("FAKE_BLUETOOTH_UNREACHABLE", "") == "1";
  bool random_address = setting("FAKE_BLUETOOTH_RANDOM_ADDRESS", "") == "1";
  bool untyped_advertising = setting("FAKE_BLUETOOTH_UNTYPED_ADVERTISING", "") == "1";
  int events_after_removal_ms = std::atoi(setting("FAKE_BLUETOOTH_EVENTS_AFTER_REMOVAL_MS", "0").c_str());
  bool held_by_services = setting("FAKE_BLUETOOTH_HELD_BY_SERVICES", "") == "1";

  // The outcome FAKE_BLUETOOTH_FAIL gives `call`, empty when it names none.
  std::string failure(const char* call) const {
    const auto key = "," + std::string(call) + ":";
    const auto at = fail.find(key);
    if (at == std::string::npos) return "";
    const auto start = at + key.size();
    return fail.substr(start, fail.find(',', start) - start);
  }
};

const Habits& habits() {
  static const Habits all;
  return all;
}

// The address type a device advertises, and the only one Windows finds it by.
bt::BluetoothAddressType address_type_of(UINT64 address) {
  return address == trainer_address && habits().random_address ? bt::BluetoothAddressType_Random
                                                                : bt::BluetoothAddressType_Public;
}

const char* address_type_text(std::optional<bt::BluetoothAddressType> type) {
  if (!type) return "untyped";
  return *type == bt::BluetoothAddressType_Random ? "random" : "public";
}

// A GATT exchange's status and ATT error, as FAKE_BLUETOOTH_FAIL sets it for `call`.
struct GattOutcome {
  gatt::GattCommunicationStatus status = gatt::GattCommunicationStatus_Success;
  BYTE att_error = 0;
};

GattOutcome gatt_outcome(const char* call) {
  const auto failure = habits().failure(call);
  if (failure == "unreachable") return {gatt::GattCommunicationStatus_Unreachable};
  if (failure == "denied") return {gatt::GattCommunicationStatus_AccessDenied};
  if (failure.rfind("protocol:", 0) == 0) {
    return {gatt::GattCommunicationStatus_ProtocolError, static_cast<BYTE>(std::strtoul(failure.c_str() + 9, nullptr, 16))};
  }
  return {};
}

// Hands out the operation of `call` giving `result`, or fails it as the habits say.
template <class Logical, class T>
HRESULT answer(const char* call, ComPtr<T> result, wf::IAsyncOperation<Logical>** operation, DWORD delay = 0) {
  const auto failure = habits().failure(call);
  if (failure == "hresult") return E_ACCESSDENIED;
  Ending ending{AsyncStatus::Completed, S_OK, delay ? delay : habits().late_ms};
  if (failure == "error") ending = {AsyncStatus::Error, E_ACCESSDENIED, ending.delay};
  if (failure == "canceled") ending = {AsyncStatus::Canceled, S_OK, ending.delay};
  return done<Logical>(std::move(result), operation, ending);
}

std::string uuid_text(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", static_cast<unsigned long>(g.Data1),
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return text;
}

std::string address_text(UINT64 address) {
  char text[24];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", static_cast<unsigned>(address >> 40 & 0xFF),
                static_cast<unsigned>(address >> 32 & 0xFF), static_cast<unsigned>(address >> 24 & 0xFF),
                static_cast<unsigned>(address >> 16 & 0xFF), static_cast<unsigned>(address >> 8 & 0xFF),
                static_cast<unsigned>(address & 0xFF));
  return text;
}

void log_line(const std::string& line) {
  static std::mutex mutex;
  const auto path = setting("FAKE_BLUETOOTH_LOG", "");
  if (path.empty()) return;
  std::lock_guard lock(mutex);
  if (FILE* file = std::fopen(path.c_str(), "a")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

// An event under way as its handler `handler` is removed: invoked with
// (`sender`, `args`) again and again for the habit's time, from a few threads
// at once, as Windows' thread pool delivers events.
template <class Handler, class Sender, class Args>
void deliver_after_removal(ComPtr<Handler> handler, ComPtr<Sender> sender, ComPtr<Args> args) {
  constexpr int threads = 3;
  const auto lasting = std::chrono::milliseconds(habits().events_after_removal_ms);
  if (lasting.count() <= 0 || !handler) return;
  log_line("events after removal");
  for (int i = 0; i < threads; ++i) {
    std::thread([handler, sender, args, until = Clock::now() + lasting] {
      while (Clock::now() < until) {
        handler->Invoke(sender.Get(), args.Get());
        std::this_thread::yield();
      }
    }).detach();
  }
}

class ByteBuffer final : public Object<streams::IBuffer, Windows::Storage::Streams::IBufferByteAccess> {
 public:
  explicit ByteBuffer(Bytes bytes) : bytes_(std::move(bytes)), length_(static_cast<UINT32>(bytes_.size())) {}

  HRESULT STDMETHODCALLTYPE get_Capacity(UINT32* value) override {
    *value = static_cast<UINT32>(bytes_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Length(UINT32* value) override {
    *value = length_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Length(UINT32 value) override {
    if (value > bytes_.size()) return E_INVALIDARG;
    length_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Buffer(byte** value) override {
    *value = bytes_.data();
    return S_OK;
  }

 private:
  Bytes bytes_;
  UINT32 length_;
};

Bytes bytes_of(streams::IBuffer* buffer) {
  ComPtr<Windows::Storage::Streams::IBufferByteAccess> access;
  UINT32 length = 0;
  byte* data = nullptr;
  if (!buffer || FAILED(buffer->QueryInterface(__uuidof(Windows::Storage::Streams::IBufferByteAccess),
                                               reinterpret_cast<void**>(access.GetAddressOf()))) ||
      FAILED(buffer->get_Length(&length)) || FAILED(access->Buffer(&data))) {
    return {};
  }
  return Bytes(data, data + length);
}

class AttError final : public Object<wf::IReference<BYTE>> {
 public:
  explicit AttError(BYTE code) : code_(code) {}
  HRESULT STDMETHODCALLTYPE get_Value(BYTE* value) override {
    *value = code_;
    return S_OK;
  }

 private:
  BYTE code_;
};

// A write's outcome: done, or refused by the device with an ATT error.
class WriteResult final : public Object<gatt::IGattWriteResult> {
 public:
  explicit WriteResult(GattOutcome outcome = {}) : outcome_(outcome) {}
  HRESULT STDMETHODCALLTYPE get_Status(gatt::GattCommunicationStatus* value) override {
    *value = outcome_.status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ProtocolError(wf::IReference<BYTE>** value) override {
    *value = nullptr;
    return outcome_.att_error ? give(make<AttError>(outcome_.att_error), value) : S_OK;
  }

 private:
  GattOutcome outcome_;
};

// A read's outcome: the value the model serves, or the habits' failure.
class ReadResult final : public Object<gatt::IGattReadResult, gatt::IGattReadResult2> {
 public:
  ReadResult(Bytes value, GattOutcome outcome) : value_(make<ByteBuffer>(std::move(value))), outcome_(outcome) {}
  HRESULT STDMETHODCALLTYPE get_Status(gatt::GattCommunicationStatus* value) override {
    *value = outcome_.status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Value(streams::IBuffer** value) override {
    *value = nullptr;
    return outcome_.status == gatt::GattCommunicationStatus_Success ? give(value_, value) : S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ProtocolError(wf::IReference<BYTE>** value) override {
    *value = nullptr;
    return outcome_.att_error ? give(make<AttError>(outcome_.att_error), value) : S_OK;
  }

 private:
  ComPtr<ByteBuffer> value_;
  GattOutcome outcome_;
};

class ValueChanged final : public Object<gatt::IGattValueChangedEventArgs> {
 public:
  explicit ValueChanged(Bytes value) : value_(make<ByteBuffer>(std::move(value))) {}
  HRESULT STDMETHODCALLTYPE get_CharacteristicValue(streams::IBuffer** value) override { return give(value_, value); }
  HRESULT STDMETHODCALLTYPE get_Timestamp(wf::DateTime* value) override {
    value->UniversalTime = 0;
    return S_OK;
  }

 private:
  ComPtr<ByteBuffer> value_;
};

using ValueHandler = wf::ITypedEventHandler<gatt::GattCharacteristic*, gatt::GattValueChangedEventArgs*>;
using DeviceHandler = wf::ITypedEventHandler<bt::BluetoothLEDevice*, IInspectable*>;

class Characteristic final : public Object<gatt::IGattCharacteristic, gatt::IGattCharacteristic3> {
 public:
  Characteristic(UINT64 address, Chr model) : address_(address), model_(model) {}

  // The device forgets its subscriptions when its link drops.
  void forget_subscription() { cccd_ = false; }
  // The device sends a value: only once the descriptor is written.
  void send(const Bytes& value) {
    if (!cccd_) return;
    auto args = make<ValueChanged>(value);
    value_changed_.raise(static_cast<gatt::IGattCharacteristic*>(this), args.Get());
  }
  const GUID& uuid() const { return model_.uuid; }
  bool subscribed() const { return cccd_; }

  HRESULT STDMETHODCALLTYPE GetDescriptors(GUID, wf::Collections::IVectorView<gatt::GattDescriptor*>**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_CharacteristicProperties(gatt::GattCharacteristicProperties* value) override {
    *value = model_.properties;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ProtectionLevel(gatt::GattProtectionLevel*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ProtectionLevel(gatt::GattProtectionLevel) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_UserDescription(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Uuid(GUID* value) override {
    *value = model_.uuid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AttributeHandle(UINT16*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_PresentationFormats(
      wf::Collections::IVectorView<gatt::GattPresentationFormat*>**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ReadValueAsync(wf::IAsyncOperation<gatt::GattReadResult*>**) override { return E_NOTIMPL; }
  // Only uncached reads: the bridge never takes Windows' cached copy.
  HRESULT STDMETHODCALLTYPE ReadValueWithCacheModeAsync(
      bt::BluetoothCacheMode mode, wf::IAsyncOperation<gatt::GattReadResult*>** operation) override {
    if (mode != bt::BluetoothCacheMode_Uncached || !(model_.properties & gatt::GattCharacteristicProperties_Read)) {
      return E_NOTIMPL;
    }
    log_line("read " + address_text(address_) + " " + uuid_text(model_.uuid));
    const auto outcome = gatt_outcome("ReadValueWithCacheModeAsync");
    return answer<gatt::GattReadResult*>("ReadValueWithCacheModeAsync", make<ReadResult>(model_.value, outcome), operation);
  }
  HRESULT STDMETHODCALLTYPE WriteValueAsync(streams::IBuffer*,
                                            wf::IAsyncOperation<gatt::GattCommunicationStatus>**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE WriteValueWithOptionAsync(streams::IBuffer*, gatt::GattWriteOption,
                                                      wf::IAsyncOperation<gatt::GattCommunicationStatus>**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ReadClientCharacteristicConfigurationDescriptorAsync(
      wf::IAsyncOperation<gatt::GattReadClientCharacteristicConfigurationDescriptorResult*>**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE WriteClientCharacteristicConfigurationDescriptorAsync(
      gatt::GattClientCharacteristicConfigurationDescriptorValue,
      wf::IAsyncOperation<gatt::GattCommunicationStatus>**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_ValueChanged(ValueHandler* handler, EventRegistrationToken* token) override {
    return value_changed_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_ValueChanged(EventRegistrationToken token) override {
    return value_changed_.remove(token);
  }

  HRESULT STDMETHODCALLTYPE GetDescriptorsAsync(wf::IAsyncOperation<gatt::GattDescriptorsResult*>**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDescriptorsWithCacheModeAsync(
      bt::BluetoothCacheMode, wf::IAsyncOperation<gatt::GattDescriptorsResult*>**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDescriptorsForUuidAsync(GUID,
                                                       wf::IAsyncOperation<gatt::GattDescriptorsResult*>**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDescriptorsForUuidWithCacheModeAsync(
      GUID, bt::BluetoothCacheMode, wf::IAsyncOperation<gatt::GattDescriptorsResult*>**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE WriteValueWithResultAsync(streams::IBuffer*,
                                                      wf::IAsyncOperation<gatt::GattWriteResult*>**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE WriteValueWithResultAndOptionAsync(
      streams::IBuffer* value, gatt::GattWriteOption, wf::IAsyncOperation<gatt::GattWriteResult*>** operation) override;
  HRESULT STDMETHODCALLTYPE WriteClientCharacteristicConfigurationDescriptorWithResultAsync(
      gatt::GattClientCharacteristicConfigurationDescriptorValue value,
      wf::IAsyncOperation<gatt::GattWriteResult*>** operation) override {
    const char* call = "WriteClientCharacteristicConfigurationDescriptorWithResultAsync";
    const auto outcome = gatt_outcome(call);
    if (outcome.status == gatt::GattCommunicationStatus_Success) {
      cccd_ = value != gatt::GattClientCharacteristicConfigurationDescriptorValue_None;
    }
    return answer<gatt::GattWriteResult*>(call, make<WriteResult>(outcome), operation);
  }

 private:
  UINT64 address_;
  Chr model_;
  std::atomic<bool> cccd_{false};
  EventSource<ValueHandler> value_changed_;
};

class CharacteristicsResult final : public Object<gatt::IGattCharacteristicsResult> {
 public:
  CharacteristicsResult(std::vector<ComPtr<gatt::IGattCharacteristic>> items, gatt::GattCommunicationStatus status)
      : items_(make<VectorView<gatt::GattCharacteristic*>>(std::move(items))), status_(status) {}
  HRESULT STDMETHODCALLTYPE get_Status(gatt::GattCommunicationStatus* value) override {
    *value = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ProtocolError(wf::IReference<BYTE>** value) override {
    *value = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Characteristics(
      wf::Collections::IVectorView<gatt::GattCharacteristic*>** value) override {
    return give(items_, value);
  }

 private:
  ComPtr<VectorView<gatt::GattCharacteristic*>> items_;
  gatt::GattCommunicationStatus status_;
};

class ServicesResult final : public Object<gatt::IGattDeviceServicesResult> {
 public:
  ServicesResult(std::vector<ComPtr<gatt::IGattDeviceService>> items, gatt::GattCommunicationStatus status)
      : items_(make<VectorView<gatt::GattDeviceService*>>(std::move(items))), status_(status) {}
  HRESULT STDMETHODCALLTYPE get_Status(gatt::GattCommunicationStatus* value) override {
    *value = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ProtocolError(wf::IReference<BYTE>** value) override {
    *value = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Services(wf::Collections::IVectorView<gatt::GattDeviceService*>** value) override {
    return give(items_, value);
  }

 private:
  ComPtr<VectorView<gatt::GattDeviceService*>> items_;
  gatt::GattCommunicationStatus status_;
};

class SessionStatusChanged final : public Object<gatt::IGattSessionStatusChangedEventArgs> {
 public:
  explicit SessionStatusChanged(gatt::GattSessionStatus status) : status_(status) {}
  HRESULT STDMETHODCALLTYPE get_Error(bt::BluetoothError* value) override {
    *value = bt::BluetoothError_Success;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Status(gatt::GattSessionStatus* value) override {
    *value = status_;
    return S_OK;
  }

 private:
  gatt::GattSessionStatus status_;
};

using SessionHandler = wf::ITypedEventHandler<gatt::GattSession*, gatt::GattSessionStatusChangedEventArgs*>;

// The device's GattSession, one per device object; its event carries the
// status it was raised for.
class Session final : public Object<gatt::IGattSession, wf::IClosable> {
 public:
  explicit Session(UINT64 address) : address_(address) {}

  void changed(gatt::GattSessionStatus status) {
    status_ = status;
    auto args = make<SessionStatusChanged>(status);
    status_changed_.raise(static_cast<gatt::IGattSession*>(this), args.Get());
  }

  HRESULT STDMETHODCALLTYPE get_DeviceId(bt::IBluetoothDeviceId**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CanMaintainConnection(boolean* value) override {
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_MaintainConnection(boolean value) override {
    maintain_ = value;
    if (value) log_line("maintain " + address_text(address_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_MaintainConnection(boolean* value) override {
    *value = maintain_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_MaxPduSize(UINT16*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_SessionStatus(gatt::GattSessionStatus* value) override {
    *value = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_MaxPduSizeChanged(wf::ITypedEventHandler<gatt::GattSession*, IInspectable*>*,
                                                  EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_MaxPduSizeChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_SessionStatusChanged(SessionHandler* handler, EventRegistrationToken* token) override {
    return status_changed_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_SessionStatusChanged(EventRegistrationToken token) override {
    return status_changed_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    maintain_ = false;
    return S_OK;
  }

 private:
  UINT64 address_;
  std::atomic<bool> maintain_{false};
  std::atomic<gatt::GattSessionStatus> status_{gatt::GattSessionStatus_Closed};
  EventSource<SessionHandler> status_changed_;
};

class Service final : public Object<gatt::IGattDeviceService, gatt::IGattDeviceService3, wf::IClosable> {
 public:
  // `refused`: Windows denies this program the service's characteristics, as for HID.
  Service(UINT64 address, GUID uuid, const std::vector<Chr>& characteristics, bool refused = false)
      : uuid_(uuid), refused_(refused) {
    for (const auto& chr : characteristics) characteristics_.push_back(make<Characteristic>(address, chr));
  }
  const std::vector<ComPtr<Characteristic>>& characteristics() const { return characteristics_; }
  void set_session(ComPtr<Session> session) { session_ = std::move(session); }

  HRESULT STDMETHODCALLTYPE GetCharacteristics(GUID, wf::Collections::IVectorView<gatt::GattCharacteristic*>**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIncludedServices(GUID, wf::Collections::IVectorView<gatt::GattDeviceService*>**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_DeviceId(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Uuid(GUID* value) override {
    *value = uuid_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AttributeHandle(UINT16*) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE get_DeviceAccessInformation(ABI::Windows::Devices::Enumeration::IDeviceAccessInformation**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Session(gatt::IGattSession** value) override { return give(session_, value); }
  HRESULT STDMETHODCALLTYPE get_SharingMode(gatt::GattSharingMode*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RequestAccessAsync(
      wf::IAsyncOperation<ABI::Windows::Devices::Enumeration::DeviceAccessStatus>**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE OpenAsync(gatt::GattSharingMode, wf::IAsyncOperation<gatt::GattOpenStatus>**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetCharacteristicsAsync(wf::IAsyncOperation<gatt::GattCharacteristicsResult*>**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetCharacteristicsWithCacheModeAsync(
      bt::BluetoothCacheMode, wf::IAsyncOperation<gatt::GattCharacteristicsResult*>** operation) override {
    const char* call = "GetCharacteristicsWithCacheModeAsync";
    auto status = refused_ ? gatt::GattCommunicationStatus_AccessDenied : gatt_outcome(call).status;
    std::vector<ComPtr<gatt::IGattCharacteristic>> items;
    if (status == gatt::GattCommunicationStatus_Success) items.assign(characteristics_.begin(), characteristics_.end());
    return answer<gatt::GattCharacteristicsResult*>(call, make<CharacteristicsResult>(std::move(items), status),
                                                    operation);
  }
  HRESULT STDMETHODCALLTYPE GetCharacteristicsForUuidAsync(
      GUID, wf::IAsyncOperation<gatt::GattCharacteristicsResult*>**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetCharacteristicsForUuidWithCacheModeAsync(
      GUID, bt::BluetoothCacheMode, wf::IAsyncOperation<gatt::GattCharacteristicsResult*>**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIncludedServicesAsync(wf::IAsyncOperation<gatt::GattDeviceServicesResult*>**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIncludedServicesWithCacheModeAsync(
      bt::BluetoothCacheMode, wf::IAsyncOperation<gatt::GattDeviceServicesResult*>**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIncludedServicesForUuidAsync(
      GUID, wf::IAsyncOperation<gatt::GattDeviceServicesResult*>**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIncludedServicesForUuidWithCacheModeAsync(
      GUID, bt::BluetoothCacheMode, wf::IAsyncOperation<gatt::GattDeviceServicesResult*>**) override {
    return E_NOTIMPL;
  }

  // Closing lets go of the link once (the device counts who holds it).
  void on_close(std::function<void()> let_go) {
    std::lock_guard lock(mutex_);
    let_go_ = std::move(let_go);
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    std::function<void()> let_go;
    {
      std::lock_guard lock(mutex_);
      let_go.swap(let_go_);
    }
    if (let_go) let_go();
    return S_OK;
  }

 private:
  std::mutex mutex_;
  std::function<void()> let_go_;
  GUID uuid_;
  bool refused_;
  std::vector<ComPtr<Characteristic>> characteristics_;
  ComPtr<Session> session_;
};

// What Windows lists beside a device's own service: GAP and GATT, which every
// device has, a vendor's service, and HID, which Windows keeps to itself.
std::vector<ComPtr<Service>> protected_services(UINT64 address) {
  constexpr GUID vendor{0x8e400001, 0xf315, 0x4f60, {0x9f, 0xb8, 0x83, 0x88, 0x30, 0xda, 0xea, 0x50}};
  return {make<Service>(address, sig(0x1800), std::vector<Chr>{{sig(0x2A00), gatt::GattCharacteristicProperties_Read}}),
          make<Service>(address, sig(0x1801), std::vector<Chr>{{sig(0x2A05), gatt::GattCharacteristicProperties_Indicate}}),
          make<Service>(address, vendor, std::vector<Chr>{{vendor, gatt::GattCharacteristicProperties_Notify}}),
          make<Service>(address, sig(0x1812), std::vector<Chr>{{sig(0x2A4D), gatt::GattCharacteristicProperties_Notify}},
                        true)};
}

// One BluetoothLEDevice object; connected from its first uncached service
// discovery until it is closed or its link drops.
class Device final : public Object<bt::IBluetoothLEDevice, bt::IBluetoothLEDevice3, wf::IClosable> {
 public:
  explicit Device(const Model& model) : model_(model), session_(make<Session>(model.address)) {}

  const Model& model() const { return model_; }
  bool connected() const { return connected_; }
  Clock::time_point connected_at() const { return connected_at_; }
  std::vector<ComPtr<Characteristic>> characteristics() {
    std::lock_guard lock(mutex_);
    return service_ ? service_->characteristics() : std::vector<ComPtr<Characteristic>>{};
  }
  // The link drops: Windows raises the status change. Windows may connect
  // again by itself before the program's handlers run, which then read
  // "connected" twice; the device has forgotten its subscriptions either way.
  void drop(bool reconnect_first = false) {
    connected_ = false;
    log_line("drop " + address_text(model_.address));
    for (auto& characteristic : characteristics()) characteristic->forget_subscription();
    session_->changed(gatt::GattSessionStatus_Closed);
    if (reconnect_first) {
      connected_ = true;
      log_line("reconnect " + address_text(model_.address));
      session_->changed(gatt::GattSessionStatus_Active);
    }
    raise_status_changed();
    if (reconnect_first) raise_status_changed();
  }

  HRESULT STDMETHODCALLTYPE get_DeviceId(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Name(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_GattServices(wf::Collections::IVectorView<gatt::GattDeviceService*>**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_ConnectionStatus(bt::BluetoothConnectionStatus* value) override {
    *value = connected_ ? bt::BluetoothConnectionStatus_Connected : bt::BluetoothConnectionStatus_Disconnected;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BluetoothAddress(UINT64* value) override {
    *value = model_.address;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetGattService(GUID, gatt::IGattDeviceService**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NameChanged(DeviceHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_NameChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_GattServicesChanged(DeviceHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_GattServicesChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ConnectionStatusChanged(DeviceHandler* handler, EventRegistrationToken* token) override {
    return status_changed_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_ConnectionStatusChanged(EventRegistrationToken token) override {
    deliver_after_removal(status_changed_.handler(token), ComPtr<bt::IBluetoothLEDevice>(this), ComPtr<IInspectable>());
    return status_changed_.remove(token);
  }

  HRESULT STDMETHODCALLTYPE get_DeviceAccessInformation(IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RequestAccessAsync(IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetGattServicesAsync(ServicesOperation**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetGattServicesWithCacheModeAsync(bt::BluetoothCacheMode,
                                                              ServicesOperation** operation) override;
  HRESULT STDMETHODCALLTYPE GetGattServicesForUuidAsync(GUID, ServicesOperation**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetGattServicesForUuidWithCacheModeAsync(GUID, bt::BluetoothCacheMode,
                                                                     ServicesOperation**) override {
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE Close() override;

 private:
  void hold(const ComPtr<Service>& service);
  void let_go();
  void raise_status_changed() {
    status_changed_.raise(static_cast<bt::IBluetoothLEDevice*>(this), static_cast<IInspectable*>(nullptr));
  }

  const Model& model_;
  std::atomic<bool> connected_{false};
  std::atomic<Clock::time_point> connected_at_{};
  std::mutex mutex_;
  ComPtr<Service> service_;
  ComPtr<Session> session_;
  std::atomic<int> holders_{1};  // the device object itself, and with the habit each open service
  EventSource<DeviceHandler> status_changed_;
};

class Watcher;

// What happens over time: advertisements, measurements, answers of the
// control point and the planned link loss, on one thread of the stack's own.
class World {
 public:
  static World& get() {
    static World* world = new World;  // lives as long as the process: its thread never ends
    return *world;
  }

  void add(ComPtr<Device> device) {
    std::lock_guard lock(mutex_);
    devices_.push_back(std::move(device));
  }
  void remove(Device* device) {
    std::lock_guard lock(mutex_);
    std::erase_if(devices_, [device](const auto& d) { return d.Get() == device; });
  }
  // False while the radio is off: then a watcher stops as soon as it starts.
  bool watching(ComPtr<Watcher> watcher, bool on) {
    std::lock_guard lock(mutex_);
    std::erase_if(watchers_, [&](const auto& w) { return w.Get() == watcher.Get(); });
    if (on && !first_scan_) first_scan_ = Clock::now();
    if (on && radio_on_) watchers_.push_back(std::move(watcher));
    return radio_on_ || !on;
  }
  bool radio_on() const { return radio_on_; }
  void connected(UINT64 address) {
    std::lock_guard lock(mutex_);
    if (address == trainer_address && !first_ride_) first_ride_ = Clock::now();
  }
  // Whether Windows' cache still holds `address`.
  bool known(UINT64 address) {
    if (habits().cache_ms <= 0) return true;
    std::lock_guard lock(mutex_);
    auto it = heard_at_.find(address);
    return it != heard_at_.end() && Clock::now() - it->second < std::chrono::milliseconds(habits().cache_ms);
  }
  void heard(UINT64 address) {
    std::lock_guard lock(mutex_);
    heard_at_[address] = Clock::now();
  }
  // Answered a moment after the write is acknowledged, as a trainer does.
  void indicate(ComPtr<Characteristic> characteristic, Bytes value) {
    std::lock_guard lock(mutex_);
    pending_.emplace_back(std::move(characteristic), std::move(value));
  }
  void set_power(INT16 watts) { power_ = watts; }

 private:
  World() : drop_after_(std::atoi(setting("FAKE_BLUETOOTH_DROP_AFTER_MS", "0").c_str())) {
    std::thread([this] { run(); }).detach();
  }

  void run() {
    for (unsigned tick = 0;; ++tick) {
      Sleep(50);
      answer();
      drop_planned();
      switch_radio();
      if (tick % 5 == 0) report();
    }
  }

  // The rider switches Bluetooth off (and on again) while the bridge runs.
  void switch_radio() {
    const auto& h = habits();
    std::unique_lock lock(mutex_);
    const auto& since = h.radio_off_after_ms > 0 ? first_scan_ : first_ride_;
    const auto after = std::chrono::milliseconds(h.radio_off_after_ms > 0 ? h.radio_off_after_ms : h.radio_off_riding_ms);
    if (after.count() <= 0 || !since) return;
    const auto now = Clock::now();
    if (radio_on_ && !radio_off_at_ && now - *since >= after) {
      radio_on_ = false;
      radio_off_at_ = now;
      auto watchers = std::exchange(watchers_, {});
      auto devices = devices_;
      lock.unlock();
      log_line("radio off");
      for (auto& watcher : watchers) stop_watcher(watcher);
      for (auto& device : devices) {
        if (device->connected()) device->drop();
      }
      return;
    }
    if (!radio_on_ && h.radio_back_after_ms > 0 &&
        now - *radio_off_at_ >= std::chrono::milliseconds(h.radio_back_after_ms)) {
      radio_on_ = true;
      lock.unlock();
      log_line("radio on");
    }
  }

  void stop_watcher(ComPtr<Watcher>& watcher);

  void answer() {
    decltype(pending_) pending;
    {
      std::lock_guard lock(mutex_);
      pending.swap(pending_);
    }
    for (auto& [characteristic, value] : pending) characteristic->send(value);
  }

  void drop_planned() {
    if (drop_after_ <= 0 || dropped_) return;
    for (auto& device : devices()) {
      if (device->model().address != trainer_address || !device->connected()) continue;
      if (Clock::now() - device->connected_at() < std::chrono::milliseconds(drop_after_)) continue;
      dropped_ = true;
      device->drop(habits().reconnect_first);
    }
  }

  void report();

  std::vector<ComPtr<Device>> devices() {
    std::lock_guard lock(mutex_);
    return devices_;
  }

  std::mutex mutex_;
  std::vector<ComPtr<Device>> devices_;
  std::vector<ComPtr<Watcher>> watchers_;
  std::vector<std::pair<ComPtr<Characteristic>, Bytes>> pending_;
  std::atomic<INT16> power_{150};
  const int drop_after_;
  bool dropped_ = false;
  std::atomic<bool> radio_on_{true};
  std::optional<Clock::time_point> first_scan_;
  std::optional<Clock::time_point> first_ride_;  // the trainer's first connection
  std::optional<Clock::time_point> radio_off_at_;
  std::map<UINT64, Clock::time_point> heard_at_;
};

// Listing the services connects the device, unless it cannot be reached.
HRESULT STDMETHODCALLTYPE Device::GetGattServicesWithCacheModeAsync(bt::BluetoothCacheMode,
                                                                  ServicesOperation** operation) {
  const char* call = "GetGattServicesWithCacheModeAsync";
  auto status = gatt_outcome(call).status;
  DWORD delay = 0;
  if (!World::get().radio_on()) status = gatt::GattCommunicationStatus_Unreachable;
  if (habits().unreachable && model_.address == trainer_address) {
    status = gatt::GattCommunicationStatus_Unreachable;
    delay = unreachable_ms;
  }
  std::vector<ComPtr<gatt::IGattDeviceService>> items;
  if (status == gatt::GattCommunicationStatus_Success) {
    std::vector<ComPtr<Service>> services;
    if (habits().protected_services) services = protected_services(model_.address);
    {
      std::lock_guard lock(mutex_);
      if (!service_) service_ = make<Service>(model_.address, model_.service, model_.characteristics);
      services.push_back(service_);
    }
    for (auto& service : services) {
      service->set_session(session_);
      if (habits().held_by_services) hold(service);
      items.push_back(service);
    }
    if (!connected_) {
      connected_at_ = Clock::now();
      connected_ = true;
      log_line("connect " + address_text(model_.address));
      World::get().connected(model_.address);
      session_->changed(gatt::GattSessionStatus_Active);
      raise_status_changed();
    }
  }
  return answer<gatt::GattDeviceServicesResult*>(call, make<ServicesResult>(std::move(items), status), operation,
                                                 delay);
}

// The service holds the link until it is closed.
void Device::hold(const ComPtr<Service>& service) {
  ++holders_;
  service->on_close([this] { let_go(); });
}

// The device object lets go of the link; with the services' habit, the link
// ends with the last holder.
HRESULT STDMETHODCALLTYPE Device::Close() {
  let_go();
  return S_OK;
}

void Device::let_go() {
  if (--holders_ > 0) return;
  connected_ = false;
  log_line("close " + address_text(model_.address));
  World::get().remove(this);  // may end this object: the last step
}

HRESULT STDMETHODCALLTYPE Characteristic::WriteValueWithResultAndOptionAsync(
    streams::IBuffer* value, gatt::GattWriteOption, wf::IAsyncOperation<gatt::GattWriteResult*>** operation) {
  const auto bytes = bytes_of(value);
  std::string line = "write " + address_text(address_) + " " + uuid_text(model_.uuid);
  for (auto b : bytes) line += " " + std::to_string(b);
  log_line(line);
  if (model_.uuid != control_point || bytes.empty()) {
    return answer<gatt::GattWriteResult*>("WriteValueWithResultAndOptionAsync", make<WriteResult>(), operation);
  }
  const auto opcode = std::to_string(bytes[0]);
  const char* call = "WriteValueWithResultAndOptionAsync";
  if (opcode == setting("FAKE_BLUETOOTH_REFUSE_OPCODE", "")) {
    return answer<gatt::GattWriteResult*>(
        call, make<WriteResult>(GattOutcome{gatt::GattCommunicationStatus_ProtocolError, write_request_rejected}),
        operation);
  }
  const auto outcome = gatt_outcome(call);
  if (outcome.status != gatt::GattCommunicationStatus_Success) {
    return answer<gatt::GattWriteResult*>(call, make<WriteResult>(outcome), operation);
  }
  if (bytes[0] == 0x05 && bytes.size() >= 3) World::get().set_power(static_cast<INT16>(bytes[1] | bytes[2] << 8));
  if (cccd_) World::get().indicate(this, {0x80, bytes[0], 0x01});
  if (opcode == setting("FAKE_BLUETOOTH_SLOW_OPCODE", "")) {
    return answer<gatt::GattWriteResult*>(call, make<WriteResult>(), operation, slow_write_ms);
  }
  return answer<gatt::GattWriteResult*>(call, make<WriteResult>(), operation);
}

// What one report carries: a whole advertisement, or the part an
// advertisement (services) or a scan response (name) has.
enum class Part { both, services, name };

class Advertisement final : public Object<adv::IBluetoothLEAdvertisement> {
 public:
  Advertisement(const Model& model, Part part) : model_(model), part_(part) {}

  HRESULT STDMETHODCALLTYPE get_Flags(wf::IReference<adv::BluetoothLEAdvertisementFlags>**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_Flags(wf::IReference<adv::BluetoothLEAdvertisementFlags>*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_LocalName(HSTRING* value) override {
    if (part_ == Part::services) return WindowsCreateString(L"", 0, value);
    return WindowsCreateString(model_.name, static_cast<UINT32>(std::wcslen(model_.name)), value);
  }
  HRESULT STDMETHODCALLTYPE put_LocalName(HSTRING) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ServiceUuids(wf::Collections::IVector<GUID>** value) override {
    if (part_ == Part::name) return give(make<GuidVector>(std::vector<GUID>{}), value);
    return give(make<GuidVector>(std::vector<GUID>{model_.service}), value);
  }
  HRESULT STDMETHODCALLTYPE get_ManufacturerData(
      wf::Collections::IVector<adv::BluetoothLEManufacturerData*>**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_DataSections(
      wf::Collections::IVector<adv::BluetoothLEAdvertisementDataSection*>**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetManufacturerDataByCompanyId(
      UINT16, wf::Collections::IVectorView<adv::BluetoothLEManufacturerData*>**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetSectionsByType(
      BYTE, wf::Collections::IVectorView<adv::BluetoothLEAdvertisementDataSection*>**) override {
    return E_NOTIMPL;
  }

 private:
  const Model& model_;
  Part part_;
};

class Received final : public Object<adv::IBluetoothLEAdvertisementReceivedEventArgs,
                                     adv::IBluetoothLEAdvertisementReceivedEventArgs2> {
 public:
  Received(const Model& model, Part part) : model_(model), advertisement_(make<Advertisement>(model, part)) {}

  // Windows before 10 2004 has no second interface: its advertisements do not say their address type.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) {
    if (iid == __uuidof(adv::IBluetoothLEAdvertisementReceivedEventArgs2) && habits().untyped_advertising) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    return Object::QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE get_BluetoothAddressType(bt::BluetoothAddressType* value) override {
    *value = address_type_of(model_.address);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TransmitPowerLevelInDBm(wf::IReference<INT16>** value) override {
    *value = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsAnonymous(boolean* value) override { return no(value); }
  HRESULT STDMETHODCALLTYPE get_IsConnectable(boolean* value) override {
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsScannable(boolean* value) override { return no(value); }
  HRESULT STDMETHODCALLTYPE get_IsDirected(boolean* value) override { return no(value); }
  HRESULT STDMETHODCALLTYPE get_IsScanResponse(boolean* value) override { return no(value); }

  HRESULT STDMETHODCALLTYPE get_RawSignalStrengthInDBm(INT16* value) override {
    *value = model_.rssi;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BluetoothAddress(UINT64* value) override {
    *value = model_.address;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AdvertisementType(adv::BluetoothLEAdvertisementType*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Timestamp(wf::DateTime*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Advertisement(adv::IBluetoothLEAdvertisement** value) override {
    return give(advertisement_, value);
  }

 private:
  static HRESULT no(boolean* value) {
    *value = FALSE;
    return S_OK;
  }

  const Model& model_;
  ComPtr<Advertisement> advertisement_;
};

using ReceivedHandler =
    wf::ITypedEventHandler<adv::BluetoothLEAdvertisementWatcher*, adv::BluetoothLEAdvertisementReceivedEventArgs*>;
using StoppedHandler =
    wf::ITypedEventHandler<adv::BluetoothLEAdvertisementWatcher*, adv::BluetoothLEAdvertisementWatcherStoppedEventArgs*>;

class WatcherStopped final : public Object<adv::IBluetoothLEAdvertisementWatcherStoppedEventArgs> {
 public:
  explicit WatcherStopped(bt::BluetoothError error) : error_(error) {}
  HRESULT STDMETHODCALLTYPE get_Error(bt::BluetoothError* value) override {
    *value = error_;
    return S_OK;
  }

 private:
  bt::BluetoothError error_;
};

class Watcher final : public Object<adv::IBluetoothLEAdvertisementWatcher> {
 public:
  void heard(const Model& model) {
    if (!habits().split_advertising) return report(model, Part::both);
    report(model, Part::services);
    if (mode_ == adv::BluetoothLEScanningMode_Active) report(model, Part::name);
  }
  // Windows stops the watcher by itself and says why.
  void stopped(bt::BluetoothError error) {
    auto args = make<WatcherStopped>(error);
    stopped_.raise(static_cast<adv::IBluetoothLEAdvertisementWatcher*>(this), args.Get());
  }

  HRESULT STDMETHODCALLTYPE get_MinSamplingInterval(wf::TimeSpan*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_MaxSamplingInterval(wf::TimeSpan*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_MinOutOfRangeTimeout(wf::TimeSpan*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_MaxOutOfRangeTimeout(wf::TimeSpan*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Status(adv::BluetoothLEAdvertisementWatcherStatus*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ScanningMode(adv::BluetoothLEScanningMode* value) override {
    *value = mode_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ScanningMode(adv::BluetoothLEScanningMode value) override {
    mode_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_SignalStrengthFilter(bt::IBluetoothSignalStrengthFilter**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_SignalStrengthFilter(bt::IBluetoothSignalStrengthFilter*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_AdvertisementFilter(adv::IBluetoothLEAdvertisementFilter**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE put_AdvertisementFilter(adv::IBluetoothLEAdvertisementFilter*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Start() override {
    log_line(mode_ == adv::BluetoothLEScanningMode_Active ? "scan active" : "scan passive");
    if (!World::get().watching(this, true)) stopped(bt::BluetoothError_RadioNotAvailable);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    World::get().watching(this, false);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_Received(ReceivedHandler* handler, EventRegistrationToken* token) override {
    return received_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_Received(EventRegistrationToken token) override {
    deliver_after_removal(received_.handler(token), ComPtr<adv::IBluetoothLEAdvertisementWatcher>(this),
                          make<Received>(models().front(), Part::both));
    return received_.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_Stopped(StoppedHandler* handler, EventRegistrationToken* token) override {
    return stopped_.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_Stopped(EventRegistrationToken token) override { return stopped_.remove(token); }

 private:
  void report(const Model& model, Part part) {
    auto args = make<Received>(model, part);
    received_.raise(static_cast<adv::IBluetoothLEAdvertisementWatcher*>(this), args.Get());
  }

  adv::BluetoothLEScanningMode mode_ = adv::BluetoothLEScanningMode_Passive;
  EventSource<ReceivedHandler> received_;
  EventSource<StoppedHandler> stopped_;
};

void World::stop_watcher(ComPtr<Watcher>& watcher) { watcher->stopped(bt::BluetoothError_RadioNotAvailable); }

// Indoor Bike Data with speed (30 km/h), cadence (90 rpm) and the power last set.
Bytes bike_data_at(INT16 watts) {
  const auto w = static_cast<UINT16>(watts);
  return {0x44, 0x00, 0xB8, 0x0B, 0xB4, 0x00, static_cast<BYTE>(w & 0xFF), static_cast<BYTE>(w >> 8)};
}

void World::report() {
  const auto linked = devices();
  std::vector<ComPtr<Watcher>> watchers;
  {
    std::lock_guard lock(mutex_);
    watchers = watchers_;
  }
  for (const auto& model : models()) {
    const bool connected = std::any_of(linked.begin(), linked.end(), [&](const auto& d) {
      return d->model().address == model.address && d->connected();
    });
    // A connected device stops advertising, as most trainers and straps do.
    if (!connected && !watchers.empty()) {
      heard(model.address);
      for (auto& watcher : watchers) watcher->heard(model);
    }
  }
  for (const auto& device : linked) {
    if (!device->connected()) continue;
    for (auto& characteristic : device->characteristics()) {
      if (characteristic->uuid() == bike_data) characteristic->send(bike_data_at(power_));
      if (characteristic->uuid() == heart_rate) characteristic->send({0x00, 128});
    }
  }
}

class Radio final : public Object<radios::IRadio> {
 public:
  explicit Radio(bool on) : on_(on) {}
  HRESULT STDMETHODCALLTYPE SetStateAsync(radios::RadioState,
                                          wf::IAsyncOperation<radios::RadioAccessStatus>**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_StateChanged(wf::ITypedEventHandler<radios::Radio*, IInspectable*>*,
                                             EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  // Declared one pointer too deep by mingw-w64; Windows writes the enum.
  HRESULT STDMETHODCALLTYPE get_State(radios::RadioState** value) override {
    *reinterpret_cast<radios::RadioState*>(value) = on_ ? radios::RadioState_On : radios::RadioState_Off;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Name(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Kind(radios::RadioKind*) override { return E_NOTIMPL; }

 private:
  bool on_;
};

class Adapter final : public Object<bt::IBluetoothAdapter> {
 public:
  explicit Adapter(std::string state) : state_(std::move(state)) {}
  HRESULT STDMETHODCALLTYPE get_DeviceId(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_BluetoothAddress(UINT64*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsClassicSupported(boolean* value) override {
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsLowEnergySupported(boolean* value) override {
    *value = state_ != "classic";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsPeripheralRoleSupported(boolean*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsCentralRoleSupported(boolean*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsAdvertisementOffloadSupported(boolean*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRadioAsync(wf::IAsyncOperation<radios::Radio*>** operation) override {
    const bool on = state_ != "off" && World::get().radio_on();
    return answer<radios::Radio*>("GetRadioAsync", make<Radio>(on), operation);
  }

 private:
  std::string state_;
};

class AdapterClass final : public Object<IActivationFactory, bt::IBluetoothAdapterStatics> {
 public:
  HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDeviceSelector(HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FromIdAsync(HSTRING, wf::IAsyncOperation<bt::BluetoothAdapter*>**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDefaultAsync(wf::IAsyncOperation<bt::BluetoothAdapter*>** operation) override {
    const auto state = setting("FAKE_BLUETOOTH_ADAPTER", "on");
    ComPtr<Adapter> adapter;
    if (state != "absent") adapter = make<Adapter>(state);
    return answer<bt::BluetoothAdapter*>("GetDefaultAsync", adapter, operation);
  }
};

class DeviceClass final
    : public Object<IActivationFactory, bt::IBluetoothLEDeviceStatics, bt::IBluetoothLEDeviceStatics2> {
 public:
  HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FromIdAsync(HSTRING, wf::IAsyncOperation<bt::BluetoothLEDevice*>**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE FromBluetoothAddressAsync(UINT64 address,
                                                      wf::IAsyncOperation<bt::BluetoothLEDevice*>** operation) override {
    return look_up(address, std::nullopt, operation);
  }
  HRESULT STDMETHODCALLTYPE GetDeviceSelector(HSTRING*) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromPairingState(boolean, HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromConnectionStatus(bt::BluetoothConnectionStatus, HSTRING*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromDeviceName(HSTRING, HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromBluetoothAddress(UINT64, HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromBluetoothAddressWithBluetoothAddressType(
      UINT64, bt::BluetoothAddressType, HSTRING*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceSelectorFromAppearance(IInspectable*, HSTRING*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FromBluetoothAddressWithBluetoothAddressTypeAsync(
      UINT64 address, bt::BluetoothAddressType type, wf::IAsyncOperation<bt::BluetoothLEDevice*>** operation) override {
    return look_up(address, type, operation);
  }

 private:
  // Without a type Windows guesses public: a random-address device is then not found.
  static HRESULT look_up(UINT64 address, std::optional<bt::BluetoothAddressType> type,
                         wf::IAsyncOperation<bt::BluetoothLEDevice*>** operation) {
    log_line("lookup " + address_text(address) + " " + address_type_text(type));
    const bool right_type = type.value_or(bt::BluetoothAddressType_Public) == address_type_of(address);
    ComPtr<Device> device;
    for (const auto& model : models()) {
      if (model.address == address && right_type && World::get().known(address)) device = make<Device>(model);
    }
    if (!device) log_line("unknown " + address_text(address));
    if (device) World::get().add(device);
    return answer<bt::BluetoothLEDevice*>("FromBluetoothAddressAsync", device, operation);
  }
};

class WatcherClass final : public Object<IActivationFactory> {
 public:
  HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) override {
    auto watcher = make<Watcher>();
    *instance = static_cast<adv::IBluetoothLEAdvertisementWatcher*>(watcher.Detach());
    return S_OK;
  }
};

class BufferClass final : public Object<IActivationFactory, streams::IBufferFactory> {
 public:
  HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Create(UINT32 capacity, streams::IBuffer** value) override {
    return give(make<ByteBuffer>(Bytes(capacity)), value);
  }
};

template <class Class>
HRESULT hand_out(IActivationFactory** factory) {
  World::get();  // the world runs from the first activation on
  *factory = static_cast<IActivationFactory*>(make<Class>().Detach());
  return S_OK;
}

}  // namespace
}  // namespace fake_stack

extern "C" __declspec(dllexport) HRESULT WINAPI DllGetActivationFactory(HSTRING class_id, IActivationFactory** factory) {
  using namespace fake_stack;
  if (!factory) return E_POINTER;
  *factory = nullptr;
  const std::wstring name = WindowsGetStringRawBuffer(class_id, nullptr);
  if (name == RuntimeClass_Windows_Devices_Bluetooth_BluetoothAdapter) return hand_out<AdapterClass>(factory);
  if (name == RuntimeClass_Windows_Devices_Bluetooth_BluetoothLEDevice) return hand_out<DeviceClass>(factory);
  if (name == RuntimeClass_Windows_Devices_Bluetooth_Advertisement_BluetoothLEAdvertisementWatcher) {
    return hand_out<WatcherClass>(factory);
  }
  if (name == RuntimeClass_Windows_Storage_Streams_Buffer) return hand_out<BufferClass>(factory);
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() { return S_FALSE; }
