#include "unpack5.h"

#include "unrar_api.h"

namespace vesk::unrar {

struct TUnpack5::TImpl {};

TUnpack5::TUnpack5() = default;
TUnpack5::~TUnpack5() = default;

int TUnpack5::Init(uint64_t) { return ERAR_UNKNOWN_FORMAT; }

int TUnpack5::Decode(IPackedSource&, IUnpackSink&, uint64_t, bool) { return ERAR_UNKNOWN_FORMAT; }

} // namespace vesk::unrar
