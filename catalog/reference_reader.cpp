// placeholder until the catalogue lands.
#include "catalog/reference_reader.h"

bool LoadReference(ReferenceData&) { return false; }
bool ParseReference(const std::string&, ReferenceData&) { return false; }
