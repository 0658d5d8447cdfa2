#pragma once
// Why a value from outside (a request body, the configuration file) was
// refused: the field at fault, as a path such as "routing[3]", and the words.

#include <string>

struct FieldError {
    std::string field;
    std::string message;
};
