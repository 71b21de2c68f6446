// ITorvaneDiagnostics2 of CModbusRtuDEC: the driver's station health table, its last open
// failure and its block plan, read through COM.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "module/modbus_rtu_dec.h"

namespace {

// The record must at least hold its size and its station.
constexpr std::uint32_t kSmallestRecord = offsetof(StationHealth, station) + sizeof(std::int32_t);

// Copies at most `size` bytes of `record` (whose size field it sets to what it copied) to `to`.
template <typename Record>
void CopyOut(Record record, std::uint32_t size, void* to) {
    record.size = std::min<std::uint32_t>(size, sizeof(record));
    std::memcpy(to, &record, record.size);
}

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
    CopyOut(record, health->size, health);
    return seen ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CModbusRtuDEC::XDiagnostics::ResetStationHealth(std::int32_t station) {
    owner.driver.health.Reset(station);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CModbusRtuDEC::XDiagnostics::GetOpenFailure(OpenFailure* failure) {
    if (failure == nullptr) return E_POINTER;
    if (failure->size < sizeof(std::uint32_t)) return E_INVALIDARG;
    const OpenFailure record{sizeof(OpenFailure), owner.driver.openStep, owner.driver.openError};
    CopyOut(record, failure->size, failure);
    return record.step == OPEN_NONE ? S_FALSE : S_OK;
}

HRESULT STDMETHODCALLTYPE CModbusRtuDEC::XDiagnostics::GetPlan(std::uint32_t itemSize,
                                                               PlanItem* items,
                                                               std::int32_t capacity,
                                                               std::int32_t* count) {
    if (count == nullptr || (items == nullptr && capacity > 0)) return E_POINTER;
    if (capacity < 0 || (capacity > 0 && itemSize < sizeof(std::uint32_t))) return E_INVALIDARG;
    std::vector<PlanItem> plan;
    try {
        plan = owner.driver.PlanItems();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    auto* to = reinterpret_cast<unsigned char*>(items);
    const auto copied = std::min<std::size_t>(plan.size(), static_cast<std::size_t>(capacity));
    for (std::size_t i = 0; i < copied; ++i) CopyOut(plan[i], itemSize, to + i * itemSize);
    *count = static_cast<std::int32_t>(plan.size());
    return S_OK;
}
