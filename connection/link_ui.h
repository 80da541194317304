#pragma once
// What the chip link asks of the user (a Yes/No question on a stuck bus, an
// error message, ending the process), for a front end to install its own
// answers; handed on from the link so that front ends reach it here.
#include "chiplink/linkui.h"
