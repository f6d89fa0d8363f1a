// A library that loads but offers none of the encoder's functions.
extern "C" int quillon_not_an_encoder() { return 0; }
