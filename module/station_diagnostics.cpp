// ITorvaneDiagnostics of CModbusRtuDEC: the driver's station health table, read through COM.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "module/modbus_rtu_dec.h"

namespace {

// The record must at least hold its size and its station.
constexpr std::uint32_t kSmallestRecord = offsetof(StationHealth, station) + sizeof(std::int32_t);

}  // namespace

// Forwarding to the owner gives this part the owner's COM identity: asking it for IUnknown yields
// the same pointer as asking the object itself.
HRESULT STDMETHODCALLTYPE CModbusRtuDEC::XDiagnostics::QueryInterface(REFIID riid, void** object) {
    return owner.QueryInterface(riid, object);
}

ULONG STDMETHODCALLTYPE CModbusRtuDEC::XDiagnostics::AddRef() { return owner.AddRef(); }

// The last release destroys the owner and this part with it, so no member may be used afterwards.
ULONG STDMETHODCALLTYPE CModbusRtuDEC::XDiagnostics::Release() { return owner.Release(); }

HRESULT STDMETHODCALLTYPE CModbusRtuDEC::XDiagnostics::GetStations(std::int32_t* stations,
                                                                   std::int32_t capacity,
                                                                   std::int32_t* count) {
    // A null array is accepted with capacity 0; count is required either way.
    if (count == nullptr || (stations == nullptr && capacity > 0)) return E_POINTER;
    if (capacity < 0) return E_INVALIDARG;
    *count = owner.driver.health.Stations(stations, capacity);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CModbusRtuDEC::XDiagnostics::GetStationHealth(std::int32_t station,
                                                                        StationHealth* health) {
    if (health == nullptr) return E_POINTER;
    if (health->size < kSmallestRecord) return E_INVALIDARG;
    StationHealth record;
    const bool seen = owner.driver.health.Read(station, owner.driver.Now(), record);
    // The caller's size limits the copy. A shorter record gets only its leading fields, a longer
    // one keeps its bytes past sizeof(record), and size reports what was filled.
    const std::uint32_t filled = std::min<std::uint32_t>(health->size, sizeof(record));
    record.size = filled;
    std::memcpy(health, &record, filled);
    // S_FALSE also comes with a filled record.
    return seen ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CModbusRtuDEC::XDiagnostics::ResetStationHealth(std::int32_t station) {
    owner.driver.health.Reset(station);
    return S_OK;
}
