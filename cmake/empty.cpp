// The loadable library has no code of its own: everything comes from the archives it links whole.
