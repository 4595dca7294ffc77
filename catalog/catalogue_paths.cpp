#include "catalog/catalogue_paths.h"

static std::string catalogue_file(const CdromConfig& cfg, const char* base_name,
                                const char* extension) {
  return std::string(cfg.catalogue_dir) + "\\" + base_name + extension;
}

std::string area_list_path(const CdromConfig& cfg, const char* base_name) {
  return catalogue_file(cfg, base_name, ".dir");
}

std::string description_path(const CdromConfig& cfg, const char* base_name) {
  return catalogue_file(cfg, base_name, ".dat");
}

std::string index_path(const CdromConfig& cfg, const char* base_name) {
  return catalogue_file(cfg, base_name, ".idx");
}
