'use strict';
// The test peer announces nothing on the network: rtpmidi carries on as without the module.
throw new Error('mdns is left out of the test peer');
