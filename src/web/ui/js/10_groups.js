// Access groups and their door bits.
// Its screens come with their feature; until then the page shows the view frames.
