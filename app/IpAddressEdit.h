#pragma once
// Placeholder: the IPv4 address control comes with the network link page.
