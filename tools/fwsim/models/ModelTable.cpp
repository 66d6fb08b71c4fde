// Every model a scenario can configure, in the order they are attached (the
// platform destroys them in reverse). A model that needs another comes after
// it; PCI I/O comes last so that every PCI function gets its handle.
#include <algorithm>

#include "Model.h"

namespace fwsim {

ModelSpec smbusModel();
ModelSpec asfModel();
ModelSpec statusCodeModel();
ModelSpec pm1Model();
ModelSpec acpiSupportModel();
ModelSpec smbiosModel();
ModelSpec pwrBtnControlModel();
ModelSpec nicModel();
ModelSpec csmModel();
ModelSpec legacyRegionModel();
ModelSpec firmwareVolumeModel();
ModelSpec tcgModel();
ModelSpec smmBaseModel();
ModelSpec smmPowerButtonModel();
ModelSpec cardReaderModel();
ModelSpec pciIoModel();

const std::vector<ModelSpec> &modelTable() {
  static const std::vector<ModelSpec> table = {
      smbusModel(),
      asfModel(),
      statusCodeModel(),
      pm1Model(),
      acpiSupportModel(),
      smbiosModel(),
      pwrBtnControlModel(),
      nicModel(),
      csmModel(),
      legacyRegionModel(),
      firmwareVolumeModel(),
      tcgModel(),
      smmBaseModel(),
      smmPowerButtonModel(),
      cardReaderModel(),
      pciIoModel(),
  };
  return table;
}

const ModelSpec *findModel(const std::string &key) {
  auto &t = modelTable();
  auto it = std::find_if(t.begin(), t.end(), [&](const ModelSpec &m) { return m.key == key; });
  return it == t.end() ? nullptr : &*it;
}

}  // namespace fwsim
