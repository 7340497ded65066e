/* The C side of a shared precompiled header's donor (see PchDonor.cpp). */
