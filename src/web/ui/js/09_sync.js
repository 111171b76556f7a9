// Device synchronisation (apply jobs, ledger scans) and the payroll screens.
// Its screens come with their feature; until then the page shows the view frames.
