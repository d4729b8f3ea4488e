// SPDX-License-Identifier: Apache-2.0
// A package's catalogue (reference.xml) written from its devices, so that a
// test states which adapters and versions the package carries, not the XML.
#pragma once

#include <string>
#include <vector>

namespace e2e {

// One device of the catalogue; an empty field is left out of the entry.
struct CatalogueDevice {
  std::string deviceId;  // "1657.0013.1657.0014", or the subsystem half alone
  std::string model;
  std::string firmware;
  std::string bios;
  std::string boot;
  std::string duration;  // seconds
  std::string type = "FC HBA";
};

// The reference.xml text that lists `devices` in order.
std::string Catalogue(const std::vector<CatalogueDevice>& devices);

}  // namespace e2e
