// Whether cdrom.cfg gave the mailer anything to serve.
#pragma once

#include "catalog/cdrom_cfg.h"

// True when at least one of the configured CDs has a base name: a count line
// that is not a positive number, or entries whose base name lines are empty
// or missing, name no catalogue and no request could ever be served.
bool config_names_a_cd(const CdromConfig& cfg);
