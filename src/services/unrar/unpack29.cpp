#include "unpack29.h"

#include "unrar_api.h"

namespace vesk::unrar {

struct TUnpack29::TImpl {};

TUnpack29::TUnpack29() = default;
TUnpack29::~TUnpack29() = default;

int TUnpack29::Init(uint64_t) { return ERAR_UNKNOWN_FORMAT; }

int TUnpack29::Decode(IPackedSource&, IUnpackSink&, uint64_t, bool) { return ERAR_UNKNOWN_FORMAT; }

} // namespace vesk::unrar
