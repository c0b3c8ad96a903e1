// RealThing and Suite.KnownCase are named here: struct RealThing; TEST(Suite, KnownCase)
