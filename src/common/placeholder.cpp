namespace vsl {}
