#include "central/winrt/abi/windows_bluetooth_abi.hpp"

#include <cstring>
#include <optional>
#include <string>

#include "central/winrt/abi/com_callbacks.hpp"
#include "central/winrt/abi/hand_declared.hpp"
#include "central/winrt/abi/winrt_values.hpp"

namespace central::winrt::abi {
namespace {

namespace bt = ABI::Windows::Devices::Bluetooth;
namespace adv = ABI::Windows::Devices::Bluetooth::Advertisement;
namespace gatt = ABI::Windows::Devices::Bluetooth::GenericAttributeProfile;
namespace radios = ABI::Windows::Devices::Radios;

template <class Interface>
HRESULT find_factory(const wchar_t* class_name, ComPtr<Interface>& statics) {
  return RoGetActivationFactory(HStringReference(class_name).get(), __uuidof(Interface),
                                reinterpret_cast<void**>(statics.GetAddressOf()));
}

template <class Interface>
rt::Result<ComPtr<Interface>> factory(const wchar_t* class_name) {
  ComPtr<Interface> statics;
  const HRESULT hr = find_factory(class_name, statics);
  if (FAILED(hr)) return hresult_error(hr);
  return statics;
}

template <class Interface>
rt::Result<ComPtr<Interface>> activate(const wchar_t* class_name) {
  ComPtr<IInspectable> instance;
  HRESULT hr = RoActivateInstance(HStringReference(class_name).get(), instance.GetAddressOf());
  ComPtr<Interface> object;
  if (SUCCEEDED(hr)) hr = instance.As(&object);
  if (FAILED(hr)) return hresult_error(hr);
  return object;
}

// IClosable::Close, which ends Windows' use of the object for this program.
template <class Interface>
void close(const ComPtr<Interface>& object) {
  ComPtr<wf::IClosable> closable;
  if (object && SUCCEEDED(object.As(&closable))) closable->Close();
}

// Removes an event handler when dropped.
class Token final : public Registration {
 public:
  explicit Token(std::function<void()> remove) : remove_(std::move(remove)) {}
  ~Token() override { remove_(); }

 private:
  std::function<void()> remove_;
};

// The ATT code of a protocol error; 0 where the reply names none.
template <class Reply>
BYTE att_error_of(Reply* reply) {
  ComPtr<wf::IReference<BYTE>> protocol_error;
  BYTE code = 0;
  if (SUCCEEDED(reply->get_ProtocolError(protocol_error.GetAddressOf())) && protocol_error) {
    protocol_error->get_Value(&code);
  }
  return code;
}

// The outcome of a GATT exchange: its status and, for a protocol error, the ATT code.
template <class Reply>
GattStatus status_of(Reply* reply) {
  gatt::GattCommunicationStatus status = gatt::GattCommunicationStatus_Unreachable;
  reply->get_Status(&status);
  return gatt_status(status, att_error_of(reply));
}

// A discovery's outcome: its status and the items `list` gives, each wrapped
// for the logic as a `Wrapper`.
template <class Found, class Wrapper, class Interface, class Logical, class Reply, class List>
Found discovered(Reply* reply, List list) {
  std::vector<std::shared_ptr<Wrapper>> wrapped;
  ComPtr<wf::Collections::IVectorView<Logical>> items;
  if (SUCCEEDED(list(reply, items.GetAddressOf())) && items) {
    for (auto& item : items_of<Interface>(items.Get())) wrapped.push_back(std::make_shared<Wrapper>(std::move(item)));
  }
  return Found{status_of(reply), {wrapped.begin(), wrapped.end()}};
}

rt::Result<GattStatus> write_outcome(const ResultOf<gatt::GattWriteResult*>& reply) {
  if (!reply) return reply.error();
  return status_of(reply.value().Get());
}

// A read's status (its ATT code comes through a second interface) and, on
// success, its value.
rt::Result<ReadReply> read_outcome(const ResultOf<gatt::GattReadResult*>& reply) {
  if (!reply) return reply.error();
  const auto& result = reply.value();
  gatt::GattCommunicationStatus status = gatt::GattCommunicationStatus_Unreachable;
  result->get_Status(&status);
  ComPtr<gatt::IGattReadResult2> with_error;
  const BYTE code = SUCCEEDED(result.As(&with_error)) ? att_error_of(with_error.Get()) : 0;
  ReadReply read{gatt_status(status, code), {}};
  ComPtr<ABI::Windows::Storage::Streams::IBuffer> value;
  if (read.status.ok() && SUCCEEDED(result->get_Value(value.GetAddressOf())) && value) {
    read.value = bytes_of(value.Get());
  }
  return read;
}

class AbiCharacteristic final : public GattCharacteristic {
 public:
  explicit AbiCharacteristic(ComPtr<gatt::IGattCharacteristic> characteristic)
      : characteristic_(std::move(characteristic)) {
    GUID guid{};
    characteristic_->get_Uuid(&guid);
    uuid_ = uuid_of(guid);
    characteristic_->get_CharacteristicProperties(&properties_);
  }

  Uuid uuid() const override { return uuid_; }
  bool can_notify() const override { return properties_ & gatt::GattCharacteristicProperties_Notify; }
  bool can_indicate() const override { return properties_ & gatt::GattCharacteristicProperties_Indicate; }

  void write_cccd(Cccd value, Callback<rt::Result<GattStatus>> done) override {
    ComPtr<gatt::IGattCharacteristic3> characteristic;
    HRESULT hr = characteristic_.As(&characteristic);
    ComPtr<wf::IAsyncOperation<gatt::GattWriteResult*>> operation;
    if (SUCCEEDED(hr)) {
      hr = characteristic->WriteClientCharacteristicConfigurationDescriptorWithResultAsync(
          value == Cccd::notify ? gatt::GattClientCharacteristicConfigurationDescriptorValue_Notify
                                : gatt::GattClientCharacteristicConfigurationDescriptorValue_Indicate,
          operation.GetAddressOf());
    }
    when_complete<gatt::GattWriteResult*>(hr, operation, [done](auto reply) { done(write_outcome(reply)); });
  }

  void write_with_response(Bytes value, Callback<rt::Result<GattStatus>> done) override {
    ComPtr<gatt::IGattCharacteristic3> characteristic;
    HRESULT hr = characteristic_.As(&characteristic);
    auto buffer = buffer_of(value);
    if (SUCCEEDED(hr) && !buffer) {
      done(buffer.error());
      return;
    }
    ComPtr<wf::IAsyncOperation<gatt::GattWriteResult*>> operation;
    if (SUCCEEDED(hr)) {
      hr = characteristic->WriteValueWithResultAndOptionAsync((*buffer).Get(), gatt::GattWriteOption_WriteWithResponse,
                                                              operation.GetAddressOf());
    }
    when_complete<gatt::GattWriteResult*>(hr, operation, [done](auto reply) { done(write_outcome(reply)); });
  }

  void read_uncached(Callback<rt::Result<ReadReply>> done) override {
    ComPtr<wf::IAsyncOperation<gatt::GattReadResult*>> operation;
    const HRESULT hr =
        characteristic_->ReadValueWithCacheModeAsync(bt::BluetoothCacheMode_Uncached, operation.GetAddressOf());
    when_complete<gatt::GattReadResult*>(hr, operation, [done](auto reply) { done(read_outcome(reply)); });
  }

  rt::Result<RegistrationPtr> on_value_changed(Callback<Bytes> changed) override {
    auto handler = typed_handler<gatt::GattCharacteristic*, gatt::GattValueChangedEventArgs*>(
        [changed](gatt::IGattCharacteristic*, gatt::IGattValueChangedEventArgs* args) {
          ComPtr<ABI::Windows::Storage::Streams::IBuffer> value;
          if (SUCCEEDED(args->get_CharacteristicValue(value.GetAddressOf()))) changed(bytes_of(value.Get()));
        });
    EventRegistrationToken token{};
    const HRESULT hr = characteristic_->add_ValueChanged(handler.Get(), &token);
    if (FAILED(hr)) return hresult_error(hr);
    return RegistrationPtr(std::make_unique<Token>([c = characteristic_, token] { c->remove_ValueChanged(token); }));
  }

 private:
  ComPtr<gatt::IGattCharacteristic> characteristic_;
  Uuid uuid_;
  gatt::GattCharacteristicProperties properties_ = gatt::GattCharacteristicProperties_None;
};

class AbiSession final : public GattLinkSession {
 public:
  explicit AbiSession(ComPtr<gatt::IGattSession> session) : session_(std::move(session)) {}

  rt::Status maintain_connection() override {
    const HRESULT hr = session_->put_MaintainConnection(true);
    if (FAILED(hr)) return hresult_error(hr);
    return {};
  }

  rt::Result<RegistrationPtr> on_status_changed(Callback<bool> active) override {
    auto handler = typed_handler<gatt::GattSession*, gatt::GattSessionStatusChangedEventArgs*>(
        [active](gatt::IGattSession*, gatt::IGattSessionStatusChangedEventArgs* args) {
          gatt::GattSessionStatus status = gatt::GattSessionStatus_Closed;
          args->get_Status(&status);
          active(status == gatt::GattSessionStatus_Active);
        });
    EventRegistrationToken token{};
    const HRESULT hr = session_->add_SessionStatusChanged(handler.Get(), &token);
    if (FAILED(hr)) return hresult_error(hr);
    return RegistrationPtr(std::make_unique<Token>([s = session_, token] { s->remove_SessionStatusChanged(token); }));
  }

  void close() override { abi::close(session_); }

 private:
  ComPtr<gatt::IGattSession> session_;
};

class AbiService final : public GattService {
 public:
  explicit AbiService(ComPtr<gatt::IGattDeviceService> service) : service_(std::move(service)) {
    GUID guid{};
    service_->get_Uuid(&guid);
    uuid_ = uuid_of(guid);
  }

  Uuid uuid() const override { return uuid_; }

  void characteristics_uncached(Callback<rt::Result<CharacteristicsReply>> done) override {
    ComPtr<gatt::IGattDeviceService3> service;
    HRESULT hr = service_.As(&service);
    ComPtr<wf::IAsyncOperation<gatt::GattCharacteristicsResult*>> operation;
    if (SUCCEEDED(hr)) hr = service->GetCharacteristicsWithCacheModeAsync(bt::BluetoothCacheMode_Uncached, &operation);
    when_complete<gatt::GattCharacteristicsResult*>(hr, operation, [done](auto reply) {
      if (!reply) return done(reply.error());
      done(discovered<CharacteristicsReply, AbiCharacteristic, gatt::IGattCharacteristic, gatt::GattCharacteristic*>(
          reply.value().Get(), [](auto* r, auto** list) { return r->get_Characteristics(list); }));
    });
  }

  SessionPtr session() override {
    ComPtr<gatt::IGattDeviceService3> service;
    ComPtr<gatt::IGattSession> session;
    if (FAILED(service_.As(&service)) || FAILED(service->get_Session(session.GetAddressOf())) || !session) return {};
    return std::make_shared<AbiSession>(std::move(session));
  }

  void close() override { abi::close(service_); }

 private:
  ComPtr<gatt::IGattDeviceService> service_;
  Uuid uuid_;
};

class AbiDevice final : public LeDevice {
 public:
  explicit AbiDevice(ComPtr<bt::IBluetoothLEDevice> device) : device_(std::move(device)) {}

  bool connected() const override {
    bt::BluetoothConnectionStatus status = bt::BluetoothConnectionStatus_Disconnected;
    device_->get_ConnectionStatus(&status);
    return status == bt::BluetoothConnectionStatus_Connected;
  }

  rt::Result<RegistrationPtr> on_connection_changed(Callback<bool> connected) override {
    auto handler = typed_handler<bt::BluetoothLEDevice*, IInspectable*>([connected](bt::IBluetoothLEDevice* sender,
                                                                                    IInspectable*) {
      bt::BluetoothConnectionStatus status = bt::BluetoothConnectionStatus_Disconnected;
      sender->get_ConnectionStatus(&status);
      connected(status == bt::BluetoothConnectionStatus_Connected);
    });
    EventRegistrationToken token{};
    const HRESULT hr = device_->add_ConnectionStatusChanged(handler.Get(), &token);
    if (FAILED(hr)) return hresult_error(hr);
    return RegistrationPtr(std::make_unique<Token>([d = device_, token] { d->remove_ConnectionStatusChanged(token); }));
  }

  void services_uncached(Callback<rt::Result<ServicesReply>> done) override {
    ComPtr<bt::IBluetoothLEDevice3> device;
    HRESULT hr = device_.As(&device);
    ComPtr<wf::IAsyncOperation<gatt::GattDeviceServicesResult*>> operation;
    if (SUCCEEDED(hr)) hr = device->GetGattServicesWithCacheModeAsync(bt::BluetoothCacheMode_Uncached, &operation);
    when_complete<gatt::GattDeviceServicesResult*>(hr, operation, [done](auto reply) {
      if (!reply) return done(reply.error());
      done(discovered<ServicesReply, AbiService, gatt::IGattDeviceService, gatt::GattDeviceService*>(
          reply.value().Get(), [](auto* r, auto** list) { return r->get_Services(list); }));
    });
  }

  void close() override { abi::close(device_); }

 private:
  ComPtr<bt::IBluetoothLEDevice> device_;
};

class AbiWatcher final : public Watcher {
 public:
  AbiWatcher(ComPtr<adv::IBluetoothLEAdvertisementWatcher> watcher, EventRegistrationToken received,
             EventRegistrationToken stopped)
      : watcher_(std::move(watcher)), received_(received), stopped_(stopped) {}
  ~AbiWatcher() override { stop(); }

  // The handlers go first: Windows reports its own Stop as a stop as well.
  void stop() override {
    if (!watcher_) return;
    watcher_->remove_Received(received_);
    watcher_->remove_Stopped(stopped_);
    watcher_->Stop();
    watcher_.Reset();
  }

 private:
  ComPtr<adv::IBluetoothLEAdvertisementWatcher> watcher_;
  EventRegistrationToken received_;
  EventRegistrationToken stopped_;
};

// The address type the advertisement was sent with; Windows says so since
// Windows 10 2004 (the args' second interface), and an anonymous one has none.
std::optional<AddressType> address_type_of(adv::IBluetoothLEAdvertisementReceivedEventArgs& args) {
  ComPtr<adv::IBluetoothLEAdvertisementReceivedEventArgs2> typed;
  bt::BluetoothAddressType type = bt::BluetoothAddressType_Unspecified;
  if (FAILED(args.QueryInterface(__uuidof(adv::IBluetoothLEAdvertisementReceivedEventArgs2),
                                 reinterpret_cast<void**>(typed.GetAddressOf()))) ||
      FAILED(typed->get_BluetoothAddressType(&type))) {
    return std::nullopt;
  }
  if (type == bt::BluetoothAddressType_Public) return AddressType::public_address;
  if (type == bt::BluetoothAddressType_Random) return AddressType::random;
  return std::nullopt;
}

Advertisement advertisement_of(adv::IBluetoothLEAdvertisementReceivedEventArgs& args) {
  Advertisement heard;
  args.get_BluetoothAddress(&heard.address);
  args.get_RawSignalStrengthInDBm(&heard.rssi);
  heard.address_type = address_type_of(args);
  ComPtr<adv::IBluetoothLEAdvertisement> advertisement;
  if (FAILED(args.get_Advertisement(advertisement.GetAddressOf())) || !advertisement) return heard;
  HSTRING name = nullptr;
  if (SUCCEEDED(advertisement->get_LocalName(&name))) {
    auto text = utf8_of(name);
    WindowsDeleteString(name);
    if (!text.empty()) heard.local_name = std::move(text);
  }
  ComPtr<wf::Collections::IVector<GUID>> services;
  if (SUCCEEDED(advertisement->get_ServiceUuids(services.GetAddressOf())) && services) {
    UINT32 count = 0;
    services->get_Size(&count);
    for (UINT32 i = 0; i < count; ++i) {
      GUID guid{};
      if (SUCCEEDED(services->GetAt(i, &guid))) heard.services.push_back(uuid_of(guid));
    }
  }
  return heard;
}

class AbiWindowsBluetooth final : public WindowsBluetooth {
 public:
  void radio_state(Callback<rt::Result<RadioState>> done) override {
    ComPtr<bt::IBluetoothAdapterStatics> statics;
    HRESULT hr = find_factory(RuntimeClass_Windows_Devices_Bluetooth_BluetoothAdapter, statics);
    // A Windows without its Bluetooth classes (Wine has none) has no adapter to offer.
    if (hr == REGDB_E_CLASSNOTREG) return done(RadioState::absent);
    if (FAILED(hr)) return done(hresult_error(hr));
    ComPtr<wf::IAsyncOperation<bt::BluetoothAdapter*>> operation;
    hr = statics->GetDefaultAsync(operation.GetAddressOf());
    when_complete<bt::BluetoothAdapter*>(hr, operation, [done](auto adapter) {
      if (!adapter) return done(adapter.error());
      if (!*adapter) return done(RadioState::absent);
      boolean low_energy = false;
      (*adapter)->get_IsLowEnergySupported(&low_energy);
      if (!low_energy) return done(RadioState::no_low_energy);
      ComPtr<wf::IAsyncOperation<radios::Radio*>> radio;
      const HRESULT started = (*adapter)->GetRadioAsync(radio.GetAddressOf());
      // A radio Windows will not tell about (a failed query, no access) has an
      // unknown state: taken as on, so that the operations tell.
      when_complete<radios::Radio*>(started, radio, [done](auto found) {
        radios::RadioState state = radios::RadioState_Unknown;
        // mingw-w64's header declares the out parameter one pointer too deep.
        if (found && *found) (*found)->get_State(reinterpret_cast<radios::RadioState**>(&state));
        done(state == radios::RadioState_Off || state == radios::RadioState_Disabled ? RadioState::off
                                                                                     : RadioState::on);
      });
    });
  }

  rt::Result<WatcherPtr> start_watcher(Callback<Advertisement> heard,
                                       Callback<std::optional<rt::Error>> stopped) override {
    auto watcher = activate<adv::IBluetoothLEAdvertisementWatcher>(
        RuntimeClass_Windows_Devices_Bluetooth_Advertisement_BluetoothLEAdvertisementWatcher);
    if (!watcher) return watcher.error();
    auto& w = *watcher;
    HRESULT hr = w->put_ScanningMode(adv::BluetoothLEScanningMode_Active);
    EventRegistrationToken received{};
    EventRegistrationToken ended{};
    if (SUCCEEDED(hr)) {
      auto on_received = typed_handler<adv::BluetoothLEAdvertisementWatcher*,
                                       adv::BluetoothLEAdvertisementReceivedEventArgs*>(
          [heard](adv::IBluetoothLEAdvertisementWatcher*, adv::IBluetoothLEAdvertisementReceivedEventArgs* args) {
            heard(advertisement_of(*args));
          });
      hr = w->add_Received(on_received.Get(), &received);
    }
    if (SUCCEEDED(hr)) {
      auto on_stopped = typed_handler<adv::BluetoothLEAdvertisementWatcher*,
                                      adv::BluetoothLEAdvertisementWatcherStoppedEventArgs*>(
          [stopped](adv::IBluetoothLEAdvertisementWatcher*, adv::IBluetoothLEAdvertisementWatcherStoppedEventArgs* args) {
            bt::BluetoothError error = bt::BluetoothError_OtherError;
            args->get_Error(&error);
            if (error == bt::BluetoothError_Success) return stopped(std::nullopt);
            stopped(rt::Error(bluetooth_error_text(static_cast<int>(error))));
          });
      hr = w->add_Stopped(on_stopped.Get(), &ended);
    }
    auto running = std::make_unique<AbiWatcher>(w, received, ended);
    if (SUCCEEDED(hr)) hr = w->Start();
    if (FAILED(hr)) return hresult_error(hr);
    return WatcherPtr(std::move(running));
  }

  void device_from_address(std::uint64_t address, std::optional<AddressType> type,
                           Callback<rt::Result<DevicePtr>> done) override {
    auto statics = factory<bt::IBluetoothLEDeviceStatics>(RuntimeClass_Windows_Devices_Bluetooth_BluetoothLEDevice);
    if (!statics) return done(statics.error());
    ComPtr<wf::IAsyncOperation<bt::BluetoothLEDevice*>> operation;
    ComPtr<bt::IBluetoothLEDeviceStatics2> typed;
    HRESULT hr = S_OK;
    // With the type the device advertised, so that Windows need not guess it.
    if (type && SUCCEEDED((*statics).As(&typed))) {
      hr = typed->FromBluetoothAddressWithBluetoothAddressTypeAsync(
          address, *type == AddressType::random ? bt::BluetoothAddressType_Random : bt::BluetoothAddressType_Public,
          operation.GetAddressOf());
    } else {
      hr = (*statics)->FromBluetoothAddressAsync(address, operation.GetAddressOf());
    }
    when_complete<bt::BluetoothLEDevice*>(hr, operation, [done](auto device) {
      if (!device) return done(device.error());
      if (!*device) return done(DevicePtr{});
      done(DevicePtr(std::make_shared<AbiDevice>(std::move(*device))));
    });
  }
};

}  // namespace

std::shared_ptr<WindowsBluetooth> windows_bluetooth() {
  // Already joined (RPC_E_CHANGED_MODE and S_FALSE) is as good.
  (void)RoInitialize(RO_INIT_MULTITHREADED);
  return std::make_shared<AbiWindowsBluetooth>();
}

}  // namespace central::winrt::abi
