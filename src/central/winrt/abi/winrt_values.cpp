#include "central/winrt/abi/winrt_values.hpp"

#include <cstring>
#include <cwchar>

#include "central/winrt/abi/hresult_error.hpp"

namespace central::winrt::abi {
namespace {

namespace streams = ABI::Windows::Storage::Streams;
namespace gatt = ABI::Windows::Devices::Bluetooth::GenericAttributeProfile;

BYTE* data_of(streams::IBuffer* buffer) {
  ComPtr<Windows::Storage::Streams::IBufferByteAccess> access;
  BYTE* data = nullptr;
  if (FAILED(buffer->QueryInterface(__uuidof(Windows::Storage::Streams::IBufferByteAccess),
                                    reinterpret_cast<void**>(access.GetAddressOf()))) || FAILED(access->Buffer(&data))) return nullptr;
  return data;
}

}  // namespace

HStringReference::HStringReference(const wchar_t* text) {
  (void)WindowsCreateStringReference(text, static_cast<UINT32>(std::wcslen(text)), &header_, &string_);
}

std::string utf8_of(HSTRING text) {
  UINT32 length = 0;
  const wchar_t* raw = WindowsGetStringRawBuffer(text, &length);
  if (!raw || length == 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, raw, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, raw, static_cast<int>(length), utf8.data(), size, nullptr, nullptr);
  return utf8;
}

// A GUID's first three fields are numbers; the text form, and so the
// UUID's bytes, read them most significant byte first.
Uuid uuid_of(const GUID& guid) {
  std::array<std::uint8_t, 16> b{};
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(guid.Data1 >> (24 - 8 * i));
  b[4] = static_cast<std::uint8_t>(guid.Data2 >> 8);
  b[5] = static_cast<std::uint8_t>(guid.Data2);
  b[6] = static_cast<std::uint8_t>(guid.Data3 >> 8);
  b[7] = static_cast<std::uint8_t>(guid.Data3);
  std::memcpy(&b[8], guid.Data4, 8);
  return Uuid(b);
}

rt::Result<ComPtr<streams::IBuffer>> buffer_of(const Bytes& bytes) {
  ComPtr<streams::IBufferFactory> factory;
  HRESULT hr = RoGetActivationFactory(HStringReference(RuntimeClass_Windows_Storage_Streams_Buffer).get(),
                                      __uuidof(streams::IBufferFactory), reinterpret_cast<void**>(factory.GetAddressOf()));
  ComPtr<streams::IBuffer> buffer;
  if (SUCCEEDED(hr)) hr = factory->Create(static_cast<UINT32>(bytes.size()), buffer.GetAddressOf());
  if (SUCCEEDED(hr)) hr = buffer->put_Length(static_cast<UINT32>(bytes.size()));
  if (FAILED(hr)) return hresult_error(hr);
  BYTE* data = data_of(buffer.Get());
  if (!data && !bytes.empty()) return hresult_error(E_NOINTERFACE);
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  return buffer;
}

Bytes bytes_of(streams::IBuffer* buffer) {
  UINT32 length = 0;
  if (!buffer || FAILED(buffer->get_Length(&length)) || length == 0) return {};
  const BYTE* data = data_of(buffer);
  if (!data) return {};
  return Bytes(data, data + length);
}

GattStatus gatt_status(gatt::GattCommunicationStatus status, BYTE protocol_error) {
  switch (status) {
    case gatt::GattCommunicationStatus_Success:
      return {};
    case gatt::GattCommunicationStatus_ProtocolError:
      return {GattStatus::Code::protocol_error, protocol_error};
    case gatt::GattCommunicationStatus_AccessDenied:
      return {GattStatus::Code::access_denied};
    default:
      return {GattStatus::Code::unreachable};
  }
}

}  // namespace central::winrt::abi
