#include "IpAddressEdit.h"
